// SPDX-License-Identifier: GPL-3.0-or-later
// aurelix_feeder: writes synthetic 8-bit unsigned mono 44100 Hz sound into the FIFO of the test
// sound server's pipe source, paced by the clock, in chunks of 5 ms.
//
//   aurelix_feeder --fifo PATH [--control FILE] [--seconds N] [--frame-bytes N] [--detach] [SIGNAL...]
//
// SIGNAL (default: silence):
//   silence
//   tone FREQ_HZ AMPLITUDE                 amplitude 0..127 around the centre value 128
//   doppler [F0_HZ KMH CELSIUS SIDE_S TRANSITION_S AMPLITUDE]
//                                          a source passing by: SIDE_S seconds approaching, a
//                                          smooth change over TRANSITION_S, SIDE_S seconds
//                                          receding, then silence (defaults 1000 60 20 3 0.5 100)
//   passby [F0_HZ KMH CELSIUS DISTANCE_M HALF_S AMPLITUDE]
//                                          a source on a straight line at constant speed, closest
//                                          to the microphone (DISTANCE_M) HALF_S seconds after the
//                                          start, heard with the exact retarded time and 1/r
//                                          spreading (AMPLITUDE at the closest point) for
//                                          2 * HALF_S seconds, then silence (1000 60 20 5 4 100)
//   samples FILE                           the file's bytes, 8-bit unsigned mono at 44100 Hz, once,
//                                          then silence
//
// With --control the file is read every 20 ms; whenever it is rewritten (and at start, if it is
// there), the feeder switches to the signal on its first line (same words as above) and starts it
// anew; the phase stays continuous. Replace the file atomically (write aside, rename). --seconds ends
// the feeder after N seconds. Without --detach it ends when the process that started it ends.
// --frame-bytes N writes whole multiples of N bytes only, for a source that reads another format
// than 8-bit mono (whose samples then are not the signal); PulseAudio's pipe source aborts on a
// part of a frame.
//
// Writes never block: while the server does not read, the pipe fills and the surplus sound is
// dropped, so the pace stays real time; while no server holds the FIFO open (server stopped or
// restarting) the feeder waits and opens the FIFO again.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Signal {
    enum Kind { Silence, Tone, Doppler, PassBy, Samples } kind = Silence;
    double freq = 1000.0;     // tone frequency, or the source frequency of the pass-by
    double amplitude = 100.0;
    double kmh = 60.0;
    double celsius = 20.0;
    double side = 3.0;
    double transition = 0.5;
    double distance = 5.0;
    double half = 4.0;
    std::vector<unsigned char> samples; // the sound of `samples`, as written

    // The retarded time of the pass-by: the source, closest at emission time `half`, emitted at
    // half + u what is heard at t. With T = t - half: (T - u) c = sqrt(d^2 + v^2 u^2), the root
    // with T - u >= 0. Returns u, and the source's distance r and position x along its path.
    double soundSpeed() const { return 20.03 * std::sqrt(celsius + 273.15); } // m/s

    double retarded(double t, double& r, double& x) const
    {
        const double c = soundSpeed();
        const double v = kmh / 3.6;
        const double T = t - half;
        const double a = c * c - v * v;
        const double u = (c * c * T - std::sqrt(c * c * v * v * T * T + a * distance * distance)) / a;
        x = v * u;
        r = std::sqrt(distance * distance + x * x);
        return u;
    }

    // Amplitude at time t: 1/r spreading for the pass-by, else constant.
    double amplitudeAt(double t) const
    {
        if (kind != PassBy)
            return amplitude;
        double r, x;
        retarded(t, r, x);
        return amplitude * distance / r;
    }

    // Frequency heard at time t (seconds since this signal began); negative means silence.
    double frequencyAt(double t) const
    {
        if (kind == Silence)
            return -1.0;
        if (kind == Tone)
            return freq;
        if (kind == PassBy) {
            if (t < 0.0 || t >= 2.0 * half)
                return -1.0;
            const double c = soundSpeed();
            double r, x;
            retarded(t, r, x);
            return freq * c / (c + kmh / 3.6 * x / r); // x < 0 while approaching: higher
        }
        const double c = 331.3 * std::sqrt(1.0 + celsius / 273.15);
        const double v = kmh / 3.6;
        const double approaching = freq * c / (c - v);
        const double receding = freq * c / (c + v);
        if (t < 0.0 || t >= 2.0 * side)
            return -1.0;
        const double start = side - transition / 2.0;
        if (t < start)
            return approaching;
        if (t >= start + transition)
            return receding;
        const double x = (t - start) / transition; // 0..1, raised cosine from one to the other
        const double w = 0.5 - 0.5 * std::cos(kPi * x);
        return approaching + (receding - approaching) * w;
    }
};

bool parseSignal(const std::vector<std::string>& words, Signal& out, std::string& error)
{
    Signal s;
    auto number = [&](std::size_t i, double& target) {
        if (i >= words.size())
            return true;
        char* end = nullptr;
        const double value = std::strtod(words[i].c_str(), &end);
        if (end == words[i].c_str() || *end != '\0') {
            error = "not a number: " + words[i];
            return false;
        }
        target = value;
        return true;
    };
    if (words.empty() || words[0] == "silence") {
        s.kind = Signal::Silence;
        if (words.size() > 1) {
            error = "silence takes no arguments";
            return false;
        }
    } else if (words[0] == "tone") {
        s.kind = Signal::Tone;
        if (words.size() != 3) {
            error = "tone needs FREQ_HZ AMPLITUDE";
            return false;
        }
        if (!number(1, s.freq) || !number(2, s.amplitude))
            return false;
    } else if (words[0] == "doppler") {
        s.kind = Signal::Doppler;
        if (words.size() > 7) {
            error = "doppler takes at most 6 arguments";
            return false;
        }
        if (!number(1, s.freq) || !number(2, s.kmh) || !number(3, s.celsius) || !number(4, s.side) ||
            !number(5, s.transition) || !number(6, s.amplitude))
            return false;
    } else if (words[0] == "passby") {
        s.kind = Signal::PassBy;
        if (words.size() > 7) {
            error = "passby takes at most 6 arguments";
            return false;
        }
        if (!number(1, s.freq) || !number(2, s.kmh) || !number(3, s.celsius) || !number(4, s.distance) ||
            !number(5, s.half) || !number(6, s.amplitude))
            return false;
        if (s.distance <= 0.0 || s.half <= 0.0 || s.kmh <= 0.0 || s.kmh >= 1000.0) {
            error = "passby needs a distance, a duration and a speed below 1000 km/h";
            return false;
        }
    } else if (words[0] == "samples") {
        s.kind = Signal::Samples;
        if (words.size() != 2) {
            error = "samples needs FILE";
            return false;
        }
        std::ifstream in(words[1], std::ios::binary);
        s.samples.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            error = "cannot read " + words[1];
            return false;
        }
        if (s.samples.empty()) {
            error = "no samples in " + words[1];
            return false;
        }
    } else {
        error = "unknown signal: " + words[0];
        return false;
    }
    if (s.amplitude < 0.0 || s.amplitude > 127.0) {
        error = "amplitude must be within 0..127";
        return false;
    }
    if (s.kind != Signal::Silence && s.kind != Signal::Samples && (s.freq <= 0.0 || s.freq >= kRate / 2.0)) {
        error = "frequency must be within 0..22050 Hz";
        return false;
    }
    out = s;
    return true;
}

std::vector<std::string> splitWords(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

int usage(const char* why)
{
    std::fprintf(stderr, "aurelix_feeder: %s\n"
                         "usage: aurelix_feeder --fifo PATH [--control FILE] [--seconds N] [--frame-bytes N] "
                         "[--detach] [SIGNAL...]\n",
                 why);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string fifo, control;
    double seconds = -1.0;
    int frameBytes = 1;
    bool detach = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fifo" && i + 1 < argc)
            fifo = argv[++i];
        else if (a == "--control" && i + 1 < argc)
            control = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--frame-bytes" && i + 1 < argc)
            frameBytes = std::atoi(argv[++i]);
        else if (a == "--detach")
            detach = true;
        else if (a.rfind("--", 0) == 0)
            return usage(("unknown option " + a).c_str());
        else
            words.push_back(a);
    }
    if (fifo.empty())
        return usage("--fifo is required");
    if (frameBytes < 1 || frameBytes > 64)
        return usage("--frame-bytes must be within 1..64");
    const auto frame = static_cast<std::uint64_t>(frameBytes);

    Signal signal;
    std::string error;
    if (!parseSignal(words, signal, error))
        return usage(error.c_str());

    if (!detach) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == 1)
            return 0; // the starter is already gone
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    int fd = -1;
    double nextOpen = 0.0;
    std::string controlLine;
    double nextControl = 0.0;

    const double start = now();
    double signalStart = start;
    double phase = 0.0;
    std::uint64_t produced = 0; // samples generated since start (written or dropped)
    std::vector<unsigned char> chunk;

    while (!g_stop) {
        const double t = now();
        if (seconds >= 0.0 && t - start >= seconds)
            break;

        if (!control.empty() && t >= nextControl) {
            nextControl = t + 0.02;
            struct stat st{};
            std::ifstream in(control);
            std::string line;
            const bool readable = stat(control.c_str(), &st) == 0 && in && std::getline(in, line);
            const std::string stamp = readable ? line + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
                                                     std::to_string(st.st_mtim.tv_nsec)
                                               : controlLine;
            if (stamp != controlLine) {
                controlLine = stamp; // a rewrite starts the signal anew, even with the same words
                Signal next;
                if (parseSignal(splitWords(line), next, error)) {
                    signal = next;
                    signalStart = t;
                } else {
                    std::fprintf(stderr, "aurelix_feeder: control file: %s\n", error.c_str());
                }
            }
        }

        if (fd < 0 && t >= nextOpen) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                nextOpen = t + 0.05; // no reader yet (ENXIO) or no FIFO yet (ENOENT)
            else {
                // While nobody records, the server leaves the FIFO unread: what stands there goes
                // stale, so the pipe is kept small (0.19 s). PipeWire's pipe source takes at most
                // one graph cycle's worth per cycle and loses sound with a pipe of 4 KiB.
                fcntl(fd, F_SETPIPE_SZ, 8192);
            }
        }

        const auto due = static_cast<std::uint64_t>((t - start) * kRate) / frame * frame;
        if (due > produced) {
            chunk.resize(static_cast<std::size_t>(due - produced));
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                const double st = static_cast<double>(produced + i) / kRate - (signalStart - start);
                if (signal.kind == Signal::Samples) {
                    const double at = std::floor(st * kRate);
                    chunk[i] = at >= 0.0 && at < static_cast<double>(signal.samples.size())
                                   ? signal.samples[static_cast<std::size_t>(at)]
                                   : 128;
                    continue;
                }
                const double f = signal.frequencyAt(st);
                double value = 128.0;
                if (f > 0.0) {
                    phase += 2.0 * kPi * f / kRate;
                    if (phase > 2.0 * kPi)
                        phase -= 2.0 * kPi;
                    value += signal.amplitudeAt(st) * std::sin(phase);
                }
                chunk[i] = static_cast<unsigned char>(std::lround(std::fmin(255.0, std::fmax(0.0, value))));
            }
            produced = due;
            if (fd >= 0) {
                // With frames of more than a byte, at most PIPE_BUF at once: such a write is whole
                // or not at all, never a part of a frame.
                const std::size_t bytes =
                    frame == 1 ? chunk.size() : std::min<std::size_t>(chunk.size(), PIPE_BUF / frame * frame);
                const ssize_t n = write(fd, chunk.data(), bytes);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    close(fd); // EPIPE: the server went away; open again when a new one is there
                    fd = -1;
                    nextOpen = t + 0.05;
                }
                // a partial write or EAGAIN drops the rest: the server is not keeping up
            }
        }

        timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    if (fd >= 0)
        close(fd);
    return 0;
}
