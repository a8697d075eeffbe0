// SPDX-License-Identifier: GPL-3.0-or-later
#include "passby/finder.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace passby {

namespace {

double endOf(const Frame& f, double rate)
{
    return f.time + static_cast<double>(f.samples.size()) / rate;
}

// When the pass was heard closest: the model's where it fell in a gap.
double heardTime(const Result& r)
{
    return r.closestTime + r.distance / r.soundSpeed;
}

} // namespace

PassFinder::PassFinder(const Options& options)
    : options_(options)
{
    options_.markers.reset();
}

std::vector<FoundPass> PassFinder::push(Frame frame)
{
    if (!started_) {
        started_ = true;
        signalStart_ = frame.time;
        nextWindowEnd_ = signalStart_ + FinderWindow;
    }
    const double end = endOf(frame, options_.sampleRate);
    frames_.push_back(std::move(frame));
    std::vector<FoundPass> found;
    while (end >= nextWindowEnd_) {
        std::vector<FoundPass> more = analyseWindow(false);
        found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        nextWindowEnd_ += FinderHop;
    }
    return found;
}

std::vector<FoundPass> PassFinder::finish()
{
    if (frames_.empty())
        return {};
    nextWindowEnd_ = endOf(frames_.back(), options_.sampleRate);
    std::vector<FoundPass> found = analyseWindow(true);
    frames_.clear();
    started_ = false;
    return found;
}

std::vector<FoundPass> PassFinder::analyseWindow(bool last)
{
    const double end = nextWindowEnd_, start = end - FinderWindow;
    // The frames that lie wholly within the window.
    const auto first = std::find_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return f.time >= start - 1e-9; });
    frames_.erase(frames_.begin(), first);
    std::erase_if(reported_, [&](double s) { return s < start - SamePass; });
    auto past = std::find_if(frames_.begin(), frames_.end(),
                             [&](const Frame& f) { return endOf(f, options_.sampleRate) > end + 1e-9; });
    const std::span<const Frame> window(frames_.data(), static_cast<std::size_t>(past - frames_.begin()));

    std::vector<FoundPass> found;
    if (window.empty())
        return found;
    // A pass counts in the window where it lies in the middle half, with a quarter window of sound
    // around it; at the signal's ends the window reaches as far as the signal.
    const bool firstWindow = start <= signalStart_ + 1e-9;
    const double from = firstWindow ? signalStart_ : start + FinderWindow / 4.0;
    const double to = last ? end : end - FinderWindow / 4.0;

    Result r = analyse(window, options_);
    if (!r.ok)
        return found;
    const double t = heardTime(r);
    if (!std::isfinite(t) || t < from || t >= to)
        return found;
    const bool known = std::any_of(reported_.begin(), reported_.end(), [&](double s) { return std::abs(s - t) < SamePass; });
    if (known)
        return found;
    reported_.push_back(t);
    found.push_back({t, std::move(r)});
    return found;
}

} // namespace passby
