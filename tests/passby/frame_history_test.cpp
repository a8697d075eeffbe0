// SPDX-License-Identifier: GPL-3.0-or-later
// The blocks behind the image rows: time order across the wrap-around, clearing, the byte limit.

#include "passby/frame_history.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FrameHistory, TimeOrderAcrossTheWrapClearingAndLimit)
{
    // 4 rows, at most 40 bytes: 10 bytes of each block are kept.
    passby::FrameHistory history(4, 40);
    const std::vector<std::uint8_t> block(12, 130); // sample value 2
    // Rows 2, 3 are older than rows 0, 1, which the image has wrapped to.
    history.store(2, 1.0, block);
    history.store(3, 2.0, block);
    history.store(0, 3.0, block);
    history.store(1, 4.0, block);
    EXPECT_EQ(history.rowsInTimeOrder(), (std::vector<int>{2, 3, 0, 1}));
    const std::vector<passby::Frame> frames = history.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].time, 1.0);
    EXPECT_EQ(frames[3].time, 4.0);
    EXPECT_EQ(frames[0].samples.size(), 10u);
    EXPECT_EQ(frames[0].samples[9], 2.0f);
    EXPECT_EQ(*history.centreOfRow(3, 10.0), 2.5); // 10 bytes at 10 per second
    EXPECT_FALSE(history.timeOfRow(4).has_value());

    history.clear();
    EXPECT_TRUE(history.frames().empty());
    EXPECT_FALSE(history.timeOfRow(2).has_value());
}

// The sound behind the picture: every kept block's bytes, oldest first across the wrap-around, a
// short last block as short as it came; nothing after clearing.
TEST(FrameHistory, BytesInTimeOrderAcrossTheWrap)
{
    passby::FrameHistory history(3, 30);
    history.store(1, 0.0, std::vector<std::uint8_t>{1, 2, 3});
    history.store(2, 0.1, std::vector<std::uint8_t>{4, 5, 6});
    history.store(0, 0.2, std::vector<std::uint8_t>{7, 8});
    EXPECT_EQ(history.bytesInTimeOrder(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    history.clear();
    EXPECT_TRUE(history.bytesInTimeOrder().empty());
}
