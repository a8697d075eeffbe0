// SPDX-License-Identifier: GPL-3.0-or-later
// Long recordings of many passes with known truth, and the score of a pass finder against them.
//   long_recording write FILE [--minutes M] [--per-minute P] [--seed S] [--rate R] [--feeder]
//       draws a recording (default 10 minutes, a pass a minute, seed 1, 44100 Hz), writes it as a
//       16-bit mono WAV (with --feeder: bare 8-bit bytes as the test sound server's feeder plays them)
//       and prints its truth as CSV: pass_s,kind,speed_kmh,distance_m,truth,temperature_c
//   long_recording five FILE [--feeder]
//       the same for the fixed three minutes with five passes
//   long_recording score TRUTH.csv FOUND.jsonl
//       reads the finder's lines ("aurelix --measure FILE --json", one object a line) and prints the
//       true and found passes side by side with each answer's verdict, then the tallies. Exit 0 where
//       nothing is wrong, 1 where something is.
// Exit 2 on a bad call or a file that cannot be read or written. Messages go to stderr.

#include "long_recording.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int Usage = 2;

int usage()
{
    std::fputs("usage: long_recording write FILE [--minutes M] [--per-minute P] [--seed S] [--rate R] [--feeder]\n"
               "       long_recording five FILE [--feeder]\n"
               "       long_recording score TRUTH.csv FOUND.jsonl\n",
               stderr);
    return Usage;
}

std::optional<double> numberArg(std::string_view text)
{
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// Everything written to stdout, and whether it arrived.
bool put(const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int written(const longrecording::Recording& r, const std::string& path, bool feeder)
{
    const longrecording::Written w =
        longrecording::write(r, path, feeder ? longrecording::Format::Feeder8 : longrecording::Format::Wav16);
    if (!w.ok) {
        std::fprintf(stderr, "long_recording: %s\n", w.error.c_str());
        return Usage;
    }
    if (w.clipped > 0)
        std::fprintf(stderr, "long_recording: %zu samples beyond full scale, cut to it\n", w.clipped);
    if (!put(longrecording::truthCsv(r))) {
        std::fputs("long_recording: the truth cannot be written to stdout\n", stderr);
        return Usage;
    }
    return 0;
}

std::optional<std::string> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

int scored(const std::string& truthPath, const std::string& foundPath)
{
    const auto csv = slurp(truthPath);
    const auto jsonl = slurp(foundPath);
    if (!csv || !jsonl) {
        std::fprintf(stderr, "long_recording: cannot read %s\n", (!csv ? truthPath : foundPath).c_str());
        return Usage;
    }
    std::string error;
    const auto truth = longrecording::readTruth(*csv, &error);
    if (!truth) {
        std::fprintf(stderr, "long_recording: %s, %s\n", truthPath.c_str(), error.c_str());
        return Usage;
    }
    // Every line that is no answer is named and left out; the rest are scored.
    std::vector<longrecording::Found> found;
    std::istringstream lines(*jsonl);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        if (const auto f = longrecording::parseFound(line, &error))
            found.push_back(*f);
        else
            std::fprintf(stderr, "long_recording: %s, line %d left out: %s\n", foundPath.c_str(), n, error.c_str());
    }
    const longrecording::Score s = longrecording::score(*truth, found);
    if (!put(s.table + s.summary())) {
        std::fputs("long_recording: the score cannot be written to stdout\n", stderr);
        return Usage;
    }
    return s.clean() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "score")
        return scored(a[1], a[2]);
    if (a.size() < 2 || (a[0] != "write" && a[0] != "five"))
        return usage();
    double minutes = 10.0, perMinute = 1.0, rate = 44100.0, seed = 1.0;
    bool feeder = false;
    for (std::size_t i = 2; i < a.size(); ++i) {
        if (a[i] == "--feeder") {
            feeder = true;
            continue;
        }
        double* target = a[0] != "write"     ? nullptr
                         : a[i] == "--minutes"    ? &minutes
                         : a[i] == "--per-minute" ? &perMinute
                         : a[i] == "--seed"       ? &seed
                         : a[i] == "--rate"       ? &rate
                                                  : nullptr;
        const auto v = target && i + 1 < a.size() ? numberArg(a[i + 1]) : std::nullopt;
        if (!v)
            return usage();
        *target = *v;
        ++i;
    }
    if (!(minutes > 0.0 && minutes <= 24 * 60.0) || !(perMinute > 0.0 && perMinute <= 30.0) || !(rate >= 8000.0 && rate <= 192000.0)
        || !(seed >= 0.0 && seed < 4294967296.0)) {
        std::fputs("long_recording: minutes 0 … 1440, per minute 0 … 30, rate 8000 … 192000, seed 0 … 2^32-1\n", stderr);
        return Usage;
    }
    const longrecording::Recording r = a[0] == "five" ? longrecording::fiveInThreeMinutes()
                                                      : longrecording::draw(static_cast<unsigned>(seed), minutes, perMinute, rate);
    return written(r, a[1], feeder);
}
