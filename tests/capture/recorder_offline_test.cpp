// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder without a sound server: its settings, and the error when no server answers.

#include "block_log.h"
#include "platform/application.h"
#include "sound_support.h"
#include "support/qt_test_main.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(RecorderSettings, BufferLengthGivesRoundedBlockBytes)
{
    gui::TLiveRecorder r;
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
    gui::TLiveRecorder r;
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

    EXPECT_EQ(r.PCMFormat(), gui::TPcmFormat::Mono8Bit44100);
    EXPECT_FALSE(r.Active());
    r.setActive(false); // off already: nothing happens
    r.WaitForClose();   // nothing to wait for
    EXPECT_FALSE(r.Active());
}

TEST(RecorderWithoutServer, SwitchingOnFailsWithAMessageAndStaysOff)
{
    gui::TLiveRecorder r;
    r.setBufferLength(51);
    BlockLog log;
    log.attach(r);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            r.setActive(true);
            ADD_FAILURE() << "switched on without a server";
        } catch (const gui::ERecorderSysError& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.contains("Aufnahmegerät")) << e.what();
        }
        EXPECT_FALSE(r.Active());
        soundtest::runEventsFor(200);
        EXPECT_EQ(log.count(), 0u);
    }
    r.WaitForClose();
}

// This process talks to no sound server at all.
void prepareTestProcess()
{
    soundtest::useNoServer();
}
