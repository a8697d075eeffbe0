// SPDX-License-Identifier: GPL-3.0-or-later
#include "frame_history.h"

#include <algorithm>
#include <numeric>

namespace passby {

// Keeps a fixed table of slots, one per image row, where storing a row overwrites what it held
// before. A row's number says nothing about its age, so the readers of the whole history get their
// order from rowsInTimeOrder, which sorts the used slots by time. With zero or fewer rows the
// table is empty, store drops every block and the readers return nothing.
FrameHistory::FrameHistory(int rows, std::size_t maxBytes)
    : bytesPerRow_(rows > 0 ? maxBytes / static_cast<std::size_t>(rows) : 0),
      slots_(static_cast<std::size_t>(std::max(rows, 0)))
{
}

void FrameHistory::clear()
{
    for (Slot& slot : slots_) {
        slot.used = false;
        slot.bytes.clear(); // keeps the memory for the next capture
    }
}

void FrameHistory::store(int row, double time, std::span<const std::uint8_t> bytes)
{
    if (row < 0 || static_cast<std::size_t>(row) >= slots_.size())
        return;
    Slot& slot = slots_[static_cast<std::size_t>(row)];
    slot.used = true;
    slot.time = time;
    // Replaces the row's old bytes and cuts the block to its share: with 1000 rows and 8,000,000
    // bytes in all, a block of 10,000 keeps its first 8000.
    slot.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), bytesPerRow_)));
}

std::optional<double> FrameHistory::timeOfRow(int row) const
{
    // The range tests must come first, since the last one indexes the slot.
    if (row < 0 || static_cast<std::size_t>(row) >= slots_.size() || !slots_[static_cast<std::size_t>(row)].used)
        return std::nullopt;
    return slots_[static_cast<std::size_t>(row)].time;
}

std::optional<double> FrameHistory::centreOfRow(int row, double sampleRate) const
{
    const std::optional<double> start = timeOfRow(row);
    if (!start)
        return std::nullopt;
    // One byte counts as one sample, and the length is that of the bytes kept: 4800 bytes at 48000
    // per second put the centre 0.05 s after the start.
    return *start + 0.5 * static_cast<double>(slots_[static_cast<std::size_t>(row)].bytes.size()) / sampleRate;
}

std::vector<int> FrameHistory::rowsInTimeOrder() const
{
    std::vector<int> rows;
    for (std::size_t r = 0; r < slots_.size(); ++r)
        if (slots_[r].used)
            rows.push_back(static_cast<int>(r));
    // Stable, so blocks with equal times stay in row order.
    std::stable_sort(rows.begin(), rows.end(), [this](int a, int b) {
        return slots_[static_cast<std::size_t>(a)].time < slots_[static_cast<std::size_t>(b)].time;
    });
    return rows;
}

std::vector<std::uint8_t> FrameHistory::bytesInTimeOrder() const
{
    const std::vector<int> rows = rowsInTimeOrder();
    std::size_t total = 0;
    for (int row : rows)
        total += slots_[static_cast<std::size_t>(row)].bytes.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(total);
    for (int row : rows) {
        const Slot& slot = slots_[static_cast<std::size_t>(row)];
        // Blocks are joined directly, so a pause between two captures leaves no gap in the result.
        bytes.insert(bytes.end(), slot.bytes.begin(), slot.bytes.end());
    }
    return bytes;
}

// Element i belongs to the row at index i of rowsInTimeOrder, as long as nothing is stored or
// cleared between the two calls.
std::vector<Frame> FrameHistory::frames() const
{
    std::vector<Frame> frames;
    for (int row : rowsInTimeOrder()) {
        const Slot& slot = slots_[static_cast<std::size_t>(row)];
        frames.push_back(frameFromBytes(slot.time, slot.bytes));
    }
    return frames;
}

} // namespace passby
