// SPDX-License-Identifier: GPL-3.0-or-later
// A source of several tonal lines on one path: a chord, harmonics, the two tones of a siren, a horn
// sounded in blasts. Each line is heard in segments, with gaps, on one side of the pass or on both;
// all segments of all lines are fitted together, one emitted frequency per line.
#include "methods.h"

#include "concurrency/two_halves.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace passby {

namespace {

constexpr double LowHz = 100.0;       // lines below are hum, wind and the engine's rumble
constexpr double TopShare = 0.45;     // of the sample rate: lines above are near the anti-alias edge
constexpr double TopHz = 8000.0;      // and above this none of a vehicle's tones worth following
constexpr int MaxGap = 2;             // frames a segment may miss its peak
constexpr int MinSegment = 4;         // points of a segment worth keeping
constexpr double StepDown = 0.04;     // share a line may fall from one frame to the next
constexpr double StepUp = 0.004;      // share it may rise (estimation noise)
constexpr double Steady = 0.5;        // bins a segment's peak moves per frame, the median
constexpr double MinFall = 0.004;     // ln of the smallest factor that is a pass (about 2 km/h)
constexpr double MaxFall = 0.7;       // ln of the largest (a factor of 2, about 400 km/h)
constexpr double Level = 0.006;       // ln: two segments of one line at one level
constexpr double VoteStep = 0.002;    // ln, the common factor's histogram
constexpr int Candidates = 3;         // common factors tried
constexpr double MinVotes = 16.0;     // pairing evidence worth a fit: two segments of 0.8 s, or more of less
constexpr double Guide = 0.01;        // share around a line's fitted curve searched when re-picking
constexpr int GuideRounds = 2;
constexpr int MinRun = 3;             // consecutive frames a re-picked point needs
constexpr double Smooth = 0.5;        // bins: residual a set of lines stays well within
constexpr double SameAnswer = 0.85;   // a second pairing this well supported makes the answer ambiguous …
constexpr double SameVotes = 0.8;     // … or one with this share of the votes
constexpr double KmhPerMs = 3.6;
constexpr std::size_t MostSegments = 200; // segments the pairing weighs


double medianLevel(const std::vector<std::pair<int, double>>& points, std::size_t from, std::size_t to)
{
    std::vector<double> ln;
    for (std::size_t i = from; i < to; ++i)
        ln.push_back(std::log(points[i].second));
    std::nth_element(ln.begin(), ln.begin() + ln.size() / 2, ln.end());
    return ln[ln.size() / 2];
}

Segment segmentOf(const Spectra& s, std::vector<std::pair<int, double>> points)
{
    Segment g;
    g.points = std::move(points);
    g.begin = s.centre(g.points.front().first);
    g.end = s.centre(g.points.back().first);
    g.level = medianLevel(g.points, 0, g.points.size());
    return g;
}

// A segment that falls by a pass's factor within itself (a line followed through the pass) becomes
// its two sides, split where it falls fastest.
void splitFalls(const Spectra& s, std::vector<std::pair<int, double>> points, std::vector<Segment>& out)
{
    const std::size_t n = points.size();
    if (n >= 2 * MinSegment) {
        const std::size_t quarter = n / 4;
        if (medianLevel(points, 0, quarter) - medianLevel(points, n - quarter, n) > MinFall) {
            std::size_t at = MinSegment;
            double steepest = 0.0;
            for (std::size_t i = MinSegment; i + MinSegment <= n; ++i) {
                const double fall = std::log(points[i - 1].second / points[i].second)
                                    / std::max(1, points[i].first - points[i - 1].first);
                if (fall > steepest) {
                    steepest = fall;
                    at = i;
                }
            }
            out.push_back(segmentOf(s, {points.begin(), points.begin() + at}));
            out.back().through = true;
            out.push_back(segmentOf(s, {points.begin() + at, points.end()}));
            return;
        }
    }
    out.push_back(segmentOf(s, std::move(points)));
}

// The tonal lines of the spectra as segments: clear peaks followed from frame to frame.
std::vector<Segment> track(const Spectra& s, double high)
{
    struct Open {
        std::vector<std::pair<int, double>> points;
        int last;
    };
    std::vector<Open> open;
    std::vector<Segment> done;
    // A tone's peak moves by a small part of a bin from frame to frame, but for the few frames of the
    // pass; peaks of noise that happen to line up jump about.
    auto close = [&](Open& o) {
        if (static_cast<int>(o.points.size()) < MinSegment)
            return;
        std::vector<double> steps;
        for (std::size_t k = 1; k < o.points.size(); ++k)
            steps.push_back(std::abs(o.points[k].second - o.points[k - 1].second));
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        if (steps[steps.size() / 2] <= Steady * s.binHz())
            splitFalls(s, std::move(o.points), done);
    };
    const double slack = 2.0 * s.binHz();
    // Every frame's peaks first, on two cores; then followed in time order.
    std::vector<std::vector<double>> framePeaks(s.frames());
    concurrency::inTwoHalves(s.frames(), FramesForTwo, [&](int from, int to) {
        for (int i = from; i < to; ++i)
            framePeaks[i] = s.clearPeaks(i, LowHz, high);
    });
    for (int i = 0; i < s.frames(); ++i) {
        const std::vector<double>& peaks = framePeaks[i];
        std::vector<bool> taken(peaks.size(), false);
        // The longest segments choose first.
        std::sort(open.begin(), open.end(), [](const Open& a, const Open& b) { return a.points.size() > b.points.size(); });
        for (Open& o : open) {
            const double f = o.points.back().second;
            const int frames = i - o.last;
            const double low = f * std::pow(1.0 - StepDown, frames) - slack, top = f * (1.0 + StepUp) + slack;
            int best = -1;
            const auto first = std::lower_bound(peaks.begin(), peaks.end(), low) - peaks.begin();
            for (auto k = first; k < static_cast<std::ptrdiff_t>(peaks.size()) && peaks[k] <= top; ++k)
                if (!taken[k] && (best < 0 || std::abs(peaks[k] - f) < std::abs(peaks[best] - f)))
                    best = static_cast<int>(k);
            if (best >= 0) {
                taken[best] = true;
                o.points.emplace_back(i, peaks[best]);
                o.last = i;
            }
        }
        for (auto it = open.begin(); it != open.end();) {
            if (i - it->last > MaxGap) {
                close(*it);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        for (std::size_t k = 0; k < peaks.size(); ++k)
            if (!taken[k])
                open.push_back({{{i, peaks[k]}}, i});
    }
    for (Open& o : open)
        close(o);
    // The longest segments only: the pairing weighs every pair of them.
    if (done.size() > MostSegments) {
        std::stable_sort(done.begin(), done.end(), [](const Segment& a, const Segment& b) { return a.points.size() > b.points.size(); });
        done.resize(MostSegments);
    }
    return done;
}

// Union-find over segments: the lines.
struct Groups {
    std::vector<int> parent;
    explicit Groups(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int i) { return parent[i] == i ? i : parent[i] = find(parent[i]); }
    void join(int a, int b) { parent[find(a)] = find(b); }
};

// Whether segment a falls to segment b: not so where a's frequency still sounds after b has begun and
// b's already sounded before a ended (two tones of a chord held through, one seen early, the other late).
bool falls(const std::vector<Segment>& g, std::size_t a, std::size_t b)
{
    const double pass = 0.5 * (g[a].end + g[b].begin);
    bool aAfter = false, bBefore = false;
    for (std::size_t k = 0; k < g.size(); ++k) {
        if (k == a || k == b)
            continue;
        aAfter = aAfter || (std::abs(g[k].level - g[a].level) < Level && g[k].end > pass && g[k].begin < g[b].end);
        bBefore = bBefore || (std::abs(g[k].level - g[b].level) < Level && g[k].begin < pass && g[k].end > g[a].begin);
    }
    return !(aAfter && bBefore);
}

// A pairing of the two sides: the factor by which the approach lines fall to the recede lines, and
// the time between them.
struct Pairing {
    double fall = 0.0;  // ln of the factor
    double pass = 0.0;  // s, when the pass is heard, roughly
    double votes = 0.0;
    int forcedA = -1, forcedR = -1; // segments the clicks tie
};

// Candidate factors (the pairing that ties the most lines is taken, then the one with the most points
// on its curves): every segment earlier than another votes, by the ratio of their levels, with
// the weight of the shorter one; the strongest peaks of the votes.
std::vector<Pairing> pairings(const std::vector<Segment>& g)
{
    const int bins = static_cast<int>(MaxFall / VoteStep) + 1;
    std::vector<double> votes(bins, 0.0);
    std::vector<std::pair<double, double>> cast; // fall, weight
    for (std::size_t a = 0; a < g.size(); ++a)
        for (std::size_t b = 0; b < g.size(); ++b) {
            if (g[a].end >= g[b].begin)
                continue;
            const double fall = g[a].level - g[b].level;
            if (fall > MinFall && fall < MaxFall && falls(g, a, b)) {
                const double weight = static_cast<double>(std::min(g[a].points.size(), g[b].points.size()));
                votes[static_cast<int>(fall / VoteStep)] += weight;
                cast.emplace_back(fall, weight);
            }
        }
    const int reach = static_cast<int>(Level / VoteStep);
    std::vector<double> smooth(bins, 0.0);
    for (int k = 0; k < bins; ++k)
        for (int j = std::max(0, k - reach); j <= std::min(bins - 1, k + reach); ++j)
            smooth[k] += votes[j];
    std::vector<Pairing> found;
    for (int k = 0; k < bins; ++k) {
        const bool peak = smooth[k] > 0.0 && (k == 0 || smooth[k] > smooth[k - 1]) && (k == bins - 1 || smooth[k] >= smooth[k + 1]);
        if (!peak || smooth[k] < MinVotes)
            continue;
        // The factor itself: the weighted mean of the votes around the peak.
        const double centre = (k + 0.5) * VoteStep;
        double sum = 0.0, weights = 0.0;
        for (const auto& [fall, weight] : cast)
            if (std::abs(fall - centre) <= (reach + 0.5) * VoteStep) {
                sum += fall * weight;
                weights += weight;
            }
        found.push_back({weights > 0.0 ? sum / weights : centre, 0.0, smooth[k]});
    }
    std::sort(found.begin(), found.end(), [](const Pairing& a, const Pairing& b) { return a.votes > b.votes; });
    if (found.size() > static_cast<std::size_t>(Candidates))
        found.resize(Candidates);
    return found;
}

// The segments grouped into lines for a pairing: pairs at its factor across the pass, and segments at
// one level on one side. Gives each segment's line (-1: none) and the number of lines.
int linesFor(const std::vector<Segment>& g, Pairing& p, std::vector<int>& lineOf)
{
    Groups groups(g.size());
    std::vector<double> between;
    std::vector<std::pair<int, int>> pairs;
    for (std::size_t a = 0; a < g.size(); ++a)
        for (std::size_t b = 0; b < g.size(); ++b)
            if (g[a].end < g[b].begin && std::abs(g[a].level - g[b].level - p.fall) < Level && falls(g, a, b)) {
                pairs.emplace_back(static_cast<int>(a), static_cast<int>(b));
                between.push_back(0.5 * (g[a].end + g[b].begin));
            }
    if (p.forcedA >= 0) {
        pairs.emplace_back(p.forcedA, p.forcedR);
        between.push_back(0.5 * (g[p.forcedA].end + g[p.forcedR].begin));
    }
    if (pairs.empty())
        return 0;
    // The pass: where the most pairs lie on either side of it.
    int most = -1;
    for (double t : between) {
        int straddle = 0;
        for (const auto& [a, b] : pairs)
            straddle += g[a].end < t && g[b].begin > t;
        if (straddle > most) {
            most = straddle;
            p.pass = t;
        }
    }
    std::vector<bool> tied(g.size(), false);
    for (const auto& [a, b] : pairs)
        if (g[a].end < p.pass && g[b].begin > p.pass) {
            groups.join(a, b);
            tied[a] = tied[b] = true;
        }
    // Segments at one level on one side: the same line in another blast.
    for (std::size_t a = 0; a < g.size(); ++a)
        for (std::size_t b = a + 1; b < g.size(); ++b) {
            const bool sameSide = (g[a].end < p.pass && g[b].end < p.pass) || (g[a].begin > p.pass && g[b].begin > p.pass);
            if (sameSide && (tied[a] || tied[b]) && std::abs(g[a].level - g[b].level) < Level)
                groups.join(static_cast<int>(a), static_cast<int>(b));
        }
    // A line counts only where it was heard on both sides.
    std::vector<bool> tiedRoot(g.size(), false);
    for (std::size_t a = 0; a < g.size(); ++a)
        if (tied[a])
            tiedRoot[groups.find(static_cast<int>(a))] = true;
    // Lines are numbered by their first segment; the clicked line is line 0.
    std::map<int, int> lineOfRoot;
    lineOf.assign(g.size(), -1);
    if (p.forcedA >= 0)
        lineOfRoot[groups.find(p.forcedA)] = 0;
    for (std::size_t a = 0; a < g.size(); ++a) {
        const int root = groups.find(static_cast<int>(a));
        if (!tiedRoot[root])
            continue;
        const auto it = lineOfRoot.emplace(root, static_cast<int>(lineOfRoot.size())).first;
        lineOf[a] = it->second;
    }
    return static_cast<int>(lineOfRoot.size());
}

// Observations of the segments on lines.
std::vector<Observation> observationsOf(const Spectra& s, const std::vector<Segment>& g, const std::vector<int>& lineOf)
{
    std::vector<Observation> obs;
    for (std::size_t a = 0; a < g.size(); ++a)
        if (lineOf[a] >= 0)
            for (const auto& [i, f] : g[a].points)
                obs.push_back({s.centre(i), s.duration(i), f, 1.0, lineOf[a]});
    std::sort(obs.begin(), obs.end(), [](const Observation& a, const Observation& b) {
        return a.centre < b.centre || (a.centre == b.centre && a.line < b.line);
    });
    return obs;
}

Curve lineCurve(const Fit& f, int line)
{
    Curve k = f.curve;
    k.f0 = f.f0s[line];
    return k;
}

// Each line's emitted frequency from its points on the curve of `start`.
std::vector<double> frequenciesOf(const std::vector<Observation>& obs, int lines, const Curve& start, double c)
{
    std::vector<std::vector<double>> ratios(lines);
    const Curve unit{1.0, start.v, start.d, start.t0};
    for (const Observation& o : obs)
        ratios[o.line].push_back(o.frequency / frameMean(unit, c, o.centre, o.duration));
    std::vector<double> f0s;
    for (auto& r : ratios) {
        std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
        f0s.push_back(r.empty() ? 0.0 : r[r.size() / 2]);
    }
    return f0s;
}

struct Tried {
    Outcome outcome;
    int lines = 0;
    int tied = 0;       // lines the pairing ties across the pass
    double votes = 0.0; // the pairing's support in the pattern of the segments
    double score = 0.0; // points of the pairing's own lines on the first fit
    double fall = 0.0;  // ln of the pairing's factor
};

// Every segment that follows the fitted path joins: on the line of its emitted frequency, or as a
// line of its own (a tone heard on one side only still shapes the curve near the pass). `lineOf` holds
// the segments' lines so far; gives the number of lines after.
int join(const Spectra& s, const std::vector<Segment>& g, std::vector<int>& lineOf, double c, Outcome& out)
{
    std::vector<double> lineF0 = out.fit->f0s;
    const Curve unit{1.0, out.fit->curve.v, out.fit->curve.d, out.fit->curve.t0};
    for (std::size_t a = 0; a < g.size(); ++a) {
        std::vector<double> ratio, shape;
        for (const auto& [i, f] : g[a].points) {
            shape.push_back(frameMean(unit, c, s.centre(i), s.duration(i)));
            ratio.push_back(f / shape.back());
        }
        std::vector<double> sorted = ratio;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double f0 = sorted[sorted.size() / 2];
        double square = 0.0;
        for (std::size_t k = 0; k < ratio.size(); ++k)
            square += std::pow(g[a].points[k].second - f0 * shape[k], 2);
        if (std::sqrt(square / ratio.size()) > Smooth * s.binHz())
            continue;
        int line = -1;
        for (std::size_t l = 0; l < lineF0.size(); ++l)
            if (std::abs(std::log(f0 / lineF0[l])) < Level)
                line = static_cast<int>(l);
        if (line < 0) {
            line = static_cast<int>(lineF0.size());
            lineF0.push_back(f0);
        }
        lineOf[a] = line;
    }
    // A new line counts only where it ties the sides or shows the fall: a flat stretch on one side fits
    // any path with a frequency of its own and tells nothing.
    const double pass = out.fit->curve.t0 + out.fit->curve.d / c;
    const double fast = std::max(2.0 * out.fit->curve.d / std::max(out.fit->curve.v, 1e-9), 2.0 * s.duration(0));
    const int known = static_cast<int>(out.fit->f0s.size());
    std::vector<int> early(lineF0.size(), 0), late(lineF0.size(), 0), near(lineF0.size(), 0);
    for (std::size_t a = 0; a < g.size(); ++a)
        if (lineOf[a] >= 0)
            for (const auto& [i, f] : g[a].points) {
                (s.centre(i) < pass ? early : late)[lineOf[a]]++;
                near[lineOf[a]] += std::abs(s.centre(i) - pass) <= fast;
            }
    std::vector<int> renumber(lineF0.size(), -1);
    std::vector<double> kept;
    for (std::size_t l = 0; l < lineF0.size(); ++l)
        if (static_cast<int>(l) < known || (early[l] > 0 && late[l] > 0) || near[l] >= MinSegment) {
            renumber[l] = static_cast<int>(kept.size());
            kept.push_back(lineF0[l]);
        }
    for (int& l : lineOf)
        l = l >= 0 ? renumber[l] : -1;
    lineF0 = std::move(kept);
    auto obs = observationsOf(s, g, lineOf);
    const Curve from[] = {out.fit->curve};
    FitFailure wider{};
    auto refit = fitLines(obs, static_cast<int>(lineF0.size()), from, lineF0, c, wider, 1); // guided after
    if (!refit || refit->rms > Smooth * s.binHz())
        return static_cast<int>(out.fit->f0s.size());
    out.observations = std::move(obs);
    out.fit = refit;
    return static_cast<int>(lineF0.size());
}

// Every frame's peak nearest each line's fitted curve picked again, which leads through the fast part
// of the pass; the fit made again from them. `weighted`: each point weighed by its peak's clarity.
void guide(const Spectra& s, double c, int lines, Outcome& out, int rounds = GuideRounds, bool weighted = false)
{
    for (int round = 0; round < rounds && out.fit; ++round) {
        std::vector<Observation> guided;
        for (int l = 0; l < lines; ++l) {
            const Curve k = lineCurve(*out.fit, l);
            // Runs of peaks in consecutive frames only: in a gap of the source's sound a lone peak of
            // the noise may lie on the curve.
            std::vector<Observation> run;
            auto keep = [&] {
                if (static_cast<int>(run.size()) >= MinRun)
                    guided.insert(guided.end(), run.begin(), run.end());
                run.clear();
            };
            for (int i = 0; i < s.frames(); ++i) {
                const double e = frameMean(k, c, s.centre(i), s.duration(i));
                const double w = Guide * e + 2.0 * s.binHz();
                if (auto f = s.clearPeakAmong(i, e - w, e + w, e))
                    run.push_back({s.centre(i), s.duration(i), *f, weighted ? s.peakWeight(i, *f) : 1.0, l});
                else
                    keep();
            }
            keep();
        }
        if (weighted)
            relativeWeights(guided);
        const Curve from[] = {out.fit->curve};
        FitFailure again{};
        auto refit = fitLines(guided, lines, from, out.fit->f0s, c, again);
        if (!refit)
            break;
        out.observations = std::move(guided);
        out.fit = refit;
    }
}

// The fit of one pairing: segments on lines, fitted from the pairing's factor, then every frame's
// peak nearest each line's curve picked again (which leads through the fast part of the pass).
Tried attempt(const Spectra& s, const std::vector<Segment>& g, Pairing p, double c)
{
    Tried t;
    std::vector<int> lineOf;
    t.lines = linesFor(g, p, lineOf);
    t.tied = t.lines;
    t.votes = p.votes;
    t.fall = p.fall;
    if (t.lines == 0) {
        t.outcome.reason = reason::NoTurnover;
        return t;
    }
    Outcome& out = t.outcome;
    out.observations = observationsOf(s, g, lineOf);
    const double q = std::exp(p.fall);
    std::vector<Curve> starts;
    for (double d : {2.0, 6.0, 20.0})
        starts.push_back({0.0, c * (q - 1.0) / (q + 1.0), d, p.pass - d / c});
    const std::vector<double> f0s = frequenciesOf(out.observations, t.lines, starts[1], c);
    FitFailure failure{};
    out.fit = fitLines(out.observations, t.lines, starts, f0s, c, failure);
    // The score, before other segments join: points of the pairing's own lines, heard on both sides.
    if (out.fit && out.fit->rms <= Smooth * s.binHz())
        t.score = static_cast<double>(out.fit->used.size());
    if (out.fit)
        t.lines = join(s, g, lineOf, c, out);
    guide(s, c, t.lines, out);
    if (!out.fit) {
        out.reason = failure == FitFailure::TooFew ? reason::TooFew : reason::NoConvergence;
        return t;
    }
    if (out.fit->rms > Smooth * s.binHz()) {
        out.fit.reset();
        out.reason = reason::NotACurve;
        return t;
    }
    return t;
}

// The segment holding a click: a point within a column or two and a frame or two of it.
int segmentAt(const Spectra& s, const std::vector<Segment>& g, const Click& click)
{
    constexpr double SlackHz = 25.0, Slack = 0.02;
    const double w = SlackHz + Slack * click.frequency;
    int best = -1;
    double bestOff = 0.0;
    for (std::size_t a = 0; a < g.size(); ++a)
        for (const auto& [i, f] : g[a].points) {
            const double dt = std::abs(s.centre(i) - click.time);
            if (dt > 2.5 * s.duration(i) || std::abs(f - click.frequency) > w)
                continue;
            const double off = std::abs(f - click.frequency) / w + dt / s.duration(i);
            if (best < 0 || off < bestOff) {
                best = static_cast<int>(a);
                bestOff = off;
            }
        }
    return best;
}

// The speed's scatter between the lines: each left out in turn, the others fitted again (a jackknife).
// Where the lines disagree beyond the fit's own uncertainty (a line bent by a reflection, a tone
// misjudged in one blast), that scatter is the uncertainty.
void jackknife(Outcome& out, double c)
{
    const int lines = static_cast<int>(out.fit->f0s.size());
    if (lines < 2)
        return;
    std::vector<int> group;
    for (int i : out.fit->used)
        group.push_back(out.observations[i].line);
    out.fit->sigmaV = std::max(out.fit->sigmaV, jackknifeSpread(speedsWithout(out.observations, *out.fit, c, group, lines), 2));
}

} // namespace

std::vector<Segment> segmentsOf(const Spectra& s, double sampleRate)
{
    return track(s, std::min(TopShare * sampleRate, TopHz));
}

bool patternAgrees(const std::vector<Segment>& g, double fall)
{
    const std::vector<Pairing> found = pairings(g);
    if (found.empty())
        return true;
    const double near = 2.0 * Level;
    if (std::abs(found.front().fall - fall) > near)
        return false;
    // Another factor nearly as well supported: the lines of a chord tie either way.
    return std::none_of(found.begin() + 1, found.end(), [&](const Pairing& p) {
        return std::abs(p.fall - fall) > near && p.votes >= SameVotes * found.front().votes;
    });
}

namespace {

// Whether the approach side g[a] of a line followed through the pass is the loudest of the lines
// tracked halfway along it: under rolling noise a band of the noise may stand higher than every line
// in a frame, but it is no line.
bool strongestTracked(const Spectra& s, const std::vector<Segment>& g, std::size_t a)
{
    const auto& middle = g[a].points[g[a].points.size() / 2];
    const auto frame = middle.first; // a name of its own, since a lambda takes it in
    const auto hz = middle.second;
    auto power = [&](double f) { return s.row(frame)[std::clamp(static_cast<int>(std::lround(f / s.binHz())), 0, s.bins() - 1)]; };
    const float own = power(hz);
    for (std::size_t k = 0; k < g.size(); ++k)
        if (k != a)
            for (const auto& [i, f] : g[k].points)
                if (i == frame && power(f) > own)
                    return false;
    return true;
}

} // namespace

std::vector<Markers> throughLines(const Spectra& s, const std::vector<Segment>& g, double high)
{
    // Halfway along each side, as a click would be: away from the pass, where the line is steady.
    auto middle = [&](const Segment& side) {
        const auto& [frame, hz] = side.points[side.points.size() / 2];
        return Click{hz, s.centre(frame)};
    };
    // Lines that are the strongest where they are heard before the pass, as the ear would pick them;
    // the longest first (a chord of equal tones). A weaker line is left to the search that places the
    // pass by the whole spectrum: it may be a reflection's or a harmonic's.
    std::vector<std::pair<std::size_t, Markers>> found;
    for (std::size_t i = 0; i + 1 < g.size(); ++i) {
        if (!g[i].through)
            continue;
        const Markers m{middle(g[i]), middle(g[i + 1])};
        if (!(std::log(m.approach.frequency / m.recede.frequency) > MinFall))
            continue;
        const auto strongest = strongestLine(s, m.approach.time, LowHz, high);
        if ((strongest && std::abs(*strongest - m.approach.frequency) <= 2.0 * s.binHz()) || strongestTracked(s, g, i))
            found.emplace_back(g[i].points.size() + g[i + 1].points.size(), m);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Markers> seeds;
    for (const auto& [length, m] : found)
        seeds.push_back(m);
    return seeds;
}

Outcome widen(const Spectra& s, const std::vector<Segment>& g, double c, Outcome found)
{
    if (!found.fit)
        return found;
    // The lines found so far keep their points: the segments join beside them.
    std::vector<int> lineOf(g.size(), -1);
    Outcome wide = found;
    const int lines = join(s, g, lineOf, c, wide);
    if (lines <= static_cast<int>(found.fit->f0s.size()))
        return found;
    // The lines found before keep their own points, which were guided through the pass already; the
    // new lines bring their segments' points. One fit of all, outliers dropped.
    std::vector<Observation> all;
    for (const Observation& o : wide.observations)
        if (o.line >= static_cast<int>(found.fit->f0s.size()))
            all.push_back(o);
    for (int i : found.fit->used)
        all.push_back(found.observations[i]);
    const Curve from[] = {wide.fit->curve};
    FitFailure failure{};
    wide.fit = fitLines(all, lines, from, wide.fit->f0s, c, failure, 2);
    wide.observations = std::move(all);
    // The other lines must tell the same speed, within 2.5 of the found lines' own uncertainty: where
    // they pull it away, they are not of this source (a line of the background, a reflection's own
    // curve). That uncertainty counts the residuals' likeness along the line: rolling noise pulls a
    // stretch of a single line as one.
    const double within = 2.5 * found.fit->sigmaV * correlated(found.observations, *found.fit, c);
    const bool agrees = wide.fit && wide.fit->rms <= Smooth * s.binHz()
                        && std::abs(wide.fit->curve.v - found.fit->curve.v) <= within;
    if (!agrees)
        return found;
    // Every line's points picked again along its curve, through the pass, each weighed by its clarity.
    Outcome guided = wide;
    guide(s, c, lines, guided, 1, true);
    if (guided.fit && guided.fit->rms <= Smooth * s.binHz()
        && std::abs(guided.fit->curve.v - found.fit->curve.v) <= within)
        wide = std::move(guided);
    jackknife(wide, c);
    return wide;
}

Outcome lines(const Spectra& s, const std::vector<Segment>& g, double c, const std::optional<Markers>& seeds)
{
    std::vector<Pairing> tries;
    if (seeds) {
        // The clicks name one line on both sides: its two segments fix the factor.
        const int a = segmentAt(s, g, seeds->approach), r = segmentAt(s, g, seeds->recede);
        Outcome none;
        if (a < 0 || r < 0 || a == r) {
            none.reason = reason::TooFew;
            return none;
        }
        if (!(g[a].level - g[r].level > MinFall) || !(g[a].end < g[r].begin)) {
            none.reason = reason::SameSide;
            return none;
        }
        tries.push_back({g[a].level - g[r].level, 0.0, 0.0, a, r});
    } else {
        tries = pairings(g);
    }
    std::vector<Tried> tried;
    for (const Pairing& p : tries)
        tried.push_back(attempt(s, g, p, c));
    auto best = tried.end();
    for (auto it = tried.begin(); it != tried.end(); ++it)
        if (it->outcome.fit && it->score > 0.0
            && (best == tried.end() || it->tied > best->tied || (it->tied == best->tied && it->score > best->score)))
            best = it;
    if (best == tried.end()) {
        Outcome none;
        none.reason = tried.empty() ? reason::NoTurnover : tried.front().outcome.reason;
        return none;
    }
    // Another pairing as well supported at another speed: the pattern does not tell which. One whose
    // fit failed counts where its votes are more, at the speed of its factor: its lines may
    // be the source's all the same (a fit of a pass unheard can fail to converge), and the pairing
    // taken instead, shifted by a tone or two, then reads a speed far off with a small ±.
    for (auto it = tried.begin(); it != tried.end(); ++it) {
        if (it == best)
            continue;
        const double q = std::exp(it->fall);
        const double v1 = best->outcome.fit->curve.v, v2 = it->outcome.fit ? it->outcome.fit->curve.v : c * (q - 1.0) / (q + 1.0);
        const double apart = std::abs(v1 - v2) > 3.0 * std::hypot(best->outcome.fit->sigmaV, it->outcome.fit ? it->outcome.fit->sigmaV : 0.0);
        const bool asGood = (it->outcome.fit && it->tied == best->tied && it->score >= SameAnswer * best->score)
                            || (it->outcome.fit && it->votes >= SameVotes * best->votes)
                            || (!it->outcome.fit && it->tied > 0 && it->votes > best->votes);
        if (apart && asGood) {
            Outcome none;
            none.reason = std::string(reason::Ambiguous) + ": " + std::to_string(std::lround(v1 * KmhPerMs)) + " oder "
                          + std::to_string(std::lround(v2 * KmhPerMs)) + " km/h";
            return none;
        }
    }
    // Without clicks: where the factor is a whole number of the chord's own intervals (a horn whose
    // tones lie the factor apart), the pairing shifted by one tone ties every line but one at the
    // factor one interval off, and a masked tone or two decides between them. The pattern does not
    // tell which.
    if (!seeds) {
        const Fit& f = *best->outcome.fit;
        const double fall = std::log((c + f.curve.v) / (c - f.curve.v));
        std::vector<double> tones = f.f0s;
        std::sort(tones.begin(), tones.end());
        for (std::size_t k = 1; k < tones.size(); ++k) {
            const double interval = std::log(tones[k] / tones[k - 1]);
            if (!(interval > MinFall))
                continue;
            const double times = std::round(fall / interval);
            if (times < 1.0 || std::abs(fall - times * interval) >= 2.0 * Level)
                continue;
            const double other = times >= 2.0 ? fall - interval : fall + interval;
            const double q = std::exp(other);
            Outcome none;
            none.reason = std::string(reason::Ambiguous) + ": " + std::to_string(std::lround(f.curve.v * KmhPerMs)) + " oder "
                          + std::to_string(std::lround(c * (q - 1.0) / (q + 1.0) * KmhPerMs)) + " km/h";
            return none;
        }
    }
    jackknife(best->outcome, c);
    return best->outcome;
}

} // namespace passby
