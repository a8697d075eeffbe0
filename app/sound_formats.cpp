// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_formats.h"

#include <QStringList>

namespace app {

namespace {

// A kind as the readers name it, and the endings its files carry.
struct SoundFormat {
    const char* shown;
    // Lower case, without dots, and separated by exactly one space: soundFileFilter() splits at
    // each space and keeps empty parts, so a doubled or trailing space would add a bare "*."
    // pattern.
    const char* endings;
};

// Read through libsndfile, then those that only FFmpeg's module reads.
constexpr SoundFormat SoundFormats[] = {
    {"WAV", "wav wave bwf"}, {"RF64", "rf64"}, {"W64", "w64"}, {"AIFF", "aif aiff aifc"}, {"AU", "au snd"},
    {"CAF", "caf"}, {"FLAC", "flac"}, {"Ogg", "ogg oga"}, {"Opus", "opus"}, {"Ogg Speex", "spx"},
    {"MP1, MP2, MP3", "mp1 mp2 mp3 mpga"}, {"PAF", "paf fap"}, {"IFF", "iff svx 8svx"}, {"NIST", "nist sph"},
    {"VOC", "voc"}, {"IRCAM", "sf ircam"}, {"MAT4, MAT5", "mat"}, {"PVF", "pvf"}, {"XI", "xi"}, {"HTK", "htk"},
    {"SDS", "sds"}, {"AVR", "avr"}, {"SD2", "sd2"}, {"WVE", "wve"}, {"MPC2K", "mpc2k"},
    {"M4A", "m4a m4b"}, {"MP4", "mp4 m4v"}, {"MOV", "mov qt"}, {"3GP", "3gp 3gpp 3g2"}, {"AAC", "aac adts"},
    {"AMR", "amr awb"}, {"Matroska", "mkv mka"}, {"WebM", "webm weba"}, {"WMA, ASF", "wma asf wmv"},
    {"AVI", "avi"}, {"MPEG-TS", "ts mts m2ts"}, {"MPEG", "mpg mpeg vob"}, {"AC-3, E-AC-3", "ac3 eac3 ec3"},
    {"DTS", "dts"}, {"WavPack", "wv"}, {"APE", "ape"}, {"TTA", "tta"}, {"GSM", "gsm"}, {"FLV", "flv"},
    {"Musepack", "mpc"},
};

} // namespace

// Built anew from the table at each call, so a new row or ending reaches the dialog without a
// change here.
QString soundFileFilter()
{
    QStringList patterns;
    // Patterns keep the table's order; the row "au snd" adds "*.au" and "*.snd".
    for (const SoundFormat& f : SoundFormats)
        for (const QString& ending : QString::fromLatin1(f.endings).split(QLatin1Char(' ')))
            patterns << QStringLiteral("*.") + ending;
    // Qt's file dialogs separate filters by ";;" and read the patterns from the parentheses, split
    // at spaces, hence the join with a space.
    return QStringLiteral("Tondateien (%1);;Alle Dateien (*)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace app
