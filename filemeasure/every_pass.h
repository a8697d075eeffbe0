// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every pass of a sound file: the file is read once from its start, chunk by chunk (never whole in
// memory), cut into blocks of a capture's length in time at its own rate where the analysis works
// at it (else resampled to the capture's rate), and the blocks fed to a pass finder
// (passby/finder.h) as they come. A file with no pass found is analysed once more around its
// loudest stretch, for the reason it holds none; of a file below BroadbandRate each pass not
// measured is analysed again resampled to BroadbandRate around it. No Qt; safe on a worker thread.

#include "measure_file.h"
#include "passby/finder.h"
#include "passby/passby.h"
#include "recording/sound_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace filemeasure {

// What a search of a file asks beside the file.
struct PassSearch {
    double celsius = 20.0;                       // °C, the air's temperature
    const passby::Context* context = nullptr;    // planner and second core; nullptr: passby::sharedContext()
    // Called between chunks of the reading with the share of the file read (0..1); false cancels
    // (Unreadable, "Das Lesen wurde abgebrochen.").
    recording::Progress progress = {};
    // Each pass as soon as it is found, in time order, while the file is read on; a pass measured
    // only after the reading (in the loudest stretch, or of a file below BroadbandRate resampled to
    // it, then in the place of one refused before) at the end. Where the reading fails later (the
    // file changed under it) the search is Unreadable, and what was handed here does not hold.
    std::function<void(const passby::FoundPass&)> found = {};
    // Called once the file has been read and before any part of it is read again (the tests change
    // the file there).
    std::function<void()> read = {};
};

// The passes of a file.
struct FilePasses {
    // Measured: at least one pass measured. NotMeasured: passes found, none measured (each with its
    // reason), or none found (`passes` empty, `message` says why). Unreadable: `message` says why.
    Outcome outcome = Outcome::Unreadable;
    std::vector<passby::FoundPass> passes; // in time order, times on the file's clock (s)
    std::string message;                   // German, one sentence
};

// Every pass of the file at `path` (bytes, as the file system takes them). Never throws: allocation
// failure is Unreadable with recording::noMemory(path), any other exception failedWith(path, its text).
FilePasses findPasses(const std::string& path, const PassSearch& search = {});

// The memory a search of a file may take (`info` as recording::probeSoundFile gives it): what its
// opening takes, a finder's window of blocks and their analysis; at most MeasureBytes.
std::size_t findingBytes(const recording::Decoded& info, std::uintmax_t fileBytes);

} // namespace filemeasure
