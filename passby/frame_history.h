// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each spectrogram row was drawn from: the captured block's bytes and its time on the sound
// stream's clock, one slot per image row, so that the pass-by analysis can go back to the sound
// behind the picture.

#include "passby.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace passby {

class FrameHistory {
public:
    // rows: the image height; at most maxBytes are kept in all (the bytes kept per block are
    // maxBytes / rows, the block's first ones).
    FrameHistory(int rows, std::size_t maxBytes);

    // Forgets every row (the image was blanked).
    void clear();

    // The block drawn on `row` (0 … rows-1), its first sample at `time` s.
    void store(int row, double time, std::span<const std::uint8_t> bytes);

    // The time of the block drawn on `row`, if that row holds one.
    std::optional<double> timeOfRow(int row) const;
    // The time of the middle of that block, at `sampleRate` bytes per second.
    std::optional<double> centreOfRow(int row, double sampleRate) const;

    // The stored blocks in time order, oldest first, with the rows they were drawn on.
    std::vector<Frame> frames() const;
    std::vector<int> rowsInTimeOrder() const;
    // The stored blocks' bytes one after another, oldest first: the sound behind the picture.
    std::vector<std::uint8_t> bytesInTimeOrder() const;

private:
    // A row's bytes are allocated when it is first drawn and reused after: memory grows with what
    // was captured, up to the limit, and nothing is allocated or touched before.
    struct Slot {
        bool used = false;
        double time = 0.0;
        std::vector<std::uint8_t> bytes;
    };

    std::size_t bytesPerRow_;
    std::vector<Slot> slots_;
};

} // namespace passby
