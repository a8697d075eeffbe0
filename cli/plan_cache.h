// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The analysis's transform plans kept between measurements, in the user's cache folder.
//
// Planning the analysis's transforms afresh takes a measurement some 5 ms of a core's time: FFTW
// tries its algorithms on each size. Plans taken back from an earlier run on this machine (FFTW's
// wisdom) cost a fraction of that and are the same plans, so the results do not change. They are
// kept in $XDG_CACHE_HOME/aurelix (by default ~/.cache/aurelix), one file per kind of processor:
// plans chosen for one set of vector instructions are not carried to another. Nothing depends on
// the cache: one that cannot be read or written is passed over without a word.

#include <string>

namespace cli {

// The cache file for this processor; empty where there is no cache folder or no description of
// the processor.
std::string planCacheFile();

// The text kept in `file`; empty where there is none.
std::string readPlanCache(const std::string& file);

// Whether two such texts hold the same plans: FFTW writes them in no fixed order, one to a line.
bool samePlans(const std::string& a, const std::string& b);

// Replaces `file` by one holding `plans`, whole or not at all (written beside it, then renamed).
void writePlanCache(const std::string& file, const std::string& plans);

} // namespace cli
