// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file names the open dialog offers: the kinds of sound file the readers take (libsndfile's
// and FFmpeg's), by the names their messages give them and the endings such files carry.

#include <QString>

namespace app {

// "Tondateien (*.wav *.wave … *.mpc);;Alle Dateien (*)": every ending of every kind read (the
// dialog matches them in any case, a camera's "CLIP0001.MOV" too), then all files, for a file of no
// known ending, which the readers recognise by its content.
QString soundFileFilter();

} // namespace app
