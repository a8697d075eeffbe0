// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder without a sound server: its settings, and the error when no server answers.

#include "block_log.h"
#include "platform/application.h"
#include "platform/sound_identity.h"
#include "sound_support.h"
#include "support/qt_test_main.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(RecorderSettings, BufferLengthGivesRoundedBlockBytes)
{
    platform::TLiveRecorder r;
    // The values the window relies on.
    const std::pair<std::uint16_t, std::uint32_t> known[] = {{51, 2249}, {52, 2293}, {115, 5072}};
    for (const auto& [ms, bytes] : known) {
        r.setBufferLength(ms);
        EXPECT_EQ(r.BufferLength(), ms);
        EXPECT_EQ(r.BlockBytes(), bytes) << ms << " ms";
    }
    // The rule over the whole range: nearest byte count to ms * 44.1, halves upwards.
    for (std::uint32_t ms = 10; ms <= std::numeric_limits<std::uint16_t>::max(); ++ms) {
        r.setBufferLength(static_cast<std::uint16_t>(ms));
        const std::int64_t exact = std::int64_t{ms} * 44100; // thousandths of a byte
        const std::int64_t diff = std::int64_t{r.BlockBytes()} * 1000 - exact;
        ASSERT_GT(diff, -500) << ms << " ms";
        ASSERT_LE(diff, 500) << ms << " ms";
    }
}

TEST(RecorderSettings, ShortLengthsBecomeTenAndCountsAtLeastOne)
{
    platform::TLiveRecorder r;
    for (std::uint16_t ms : {0, 1, 9}) {
        r.setBufferLength(ms);
        EXPECT_EQ(r.BufferLength(), 10) << ms;
        EXPECT_EQ(r.BlockBytes(), 441u) << ms;
    }
    r.setBufferLength(10);
    EXPECT_EQ(r.BufferLength(), 10);
    r.setBufferLength(11);
    EXPECT_EQ(r.BufferLength(), 11);

    r.setBufferCount(0);
    EXPECT_EQ(r.BufferCount(), 1);
    r.setBufferCount(3);
    EXPECT_EQ(r.BufferCount(), 3);
    r.setBufferCount(1);
    EXPECT_EQ(r.BufferCount(), 1);

    EXPECT_EQ(r.PCMFormat(), platform::TPcmFormat::Mono8Bit44100);
    EXPECT_FALSE(r.Active());
    r.setActive(false); // off already: nothing happens
    r.WaitForClose();   // nothing to wait for
    EXPECT_FALSE(r.Active());
}

TEST(RecorderWithoutServer, SwitchingOnFailsWithAMessageAndStaysOff)
{
    platform::TLiveRecorder r;
    r.setBufferLength(51);
    BlockLog log;
    log.attach(r);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            r.setActive(true);
            ADD_FAILURE() << "switched on without a server";
        } catch (const platform::ERecorderSysError& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.contains("Aufnahmegerät")) << e.what();
        }
        EXPECT_FALSE(r.Active());
        soundtest::runEventsFor(200);
        EXPECT_EQ(log.count(), 0u);
    }
    r.WaitForClose();
}

// The application object has named this process for the sound server; whatever the user set in
// the environment for one of those properties stays, the others are still set.
TEST(SoundIdentity, SetByTheApplicationUnlessTheUserSetsTheProperty)
{
    const QByteArray ours[] = {"PULSE_PROP_OVERRIDE_application.name", "PULSE_PROP_OVERRIDE_application.icon_name",
                               "PULSE_PROP_OVERRIDE_media.role"};
    EXPECT_EQ(qgetenv(ours[0]), QByteArray("Aurelix"));
    EXPECT_EQ(qgetenv(ours[1]), QByteArray(platform::SoundIconName));
    EXPECT_EQ(qgetenv(ours[2]), QByteArray("production"));

    struct Case {
        QByteArray variable, value; // what the user set
        int left;                   // the index in ours that is then not set
    };
    const Case cases[] = {
        {"PULSE_PROP_media.role", "music", 2},
        {"PULSE_PROP_OVERRIDE_application.name", "Mein Messplatz", 0},
        {"PULSE_PROP", "application.icon_name='mikrofon' media.name=x", 1},
        {"PULSE_PROP_OVERRIDE", "media.role=phone", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable.toStdString());
        for (const QByteArray& v : ours)
            qunsetenv(v);
        qputenv(c.variable, c.value);
        platform::announceToSoundServer();
        for (int i = 0; i < 3; ++i) {
            if (ours[i] != c.variable) {
                EXPECT_EQ(qEnvironmentVariableIsSet(ours[i]), i != c.left) << ours[i].toStdString();
            }
        }
        EXPECT_EQ(qgetenv(c.variable), c.value) << "the user's value";
        qunsetenv(c.variable);
    }
    platform::announceToSoundServer();
    EXPECT_EQ(qgetenv(ours[2]), QByteArray("production"));
}

// This process talks to no sound server at all.
void prepareTestProcess()
{
    soundtest::useNoServer();
}
