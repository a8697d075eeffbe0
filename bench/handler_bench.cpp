// SPDX-License-Identifier: GPL-3.0-or-later
// Times what the window does per captured block, the analysis, the row drawn into the image and
// its repaint (LiveRecorder1Data on an offscreen window, then the event loop once), against the
// per-block analysis written plainly around FFTW alone, on the same blocks, in the same run.

#include "app/tspec.h"
#include "platform/application.h"
#include "platform/live_recorder.h"
#include "reference_chain.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Rounds = 15;
constexpr int BlocksPerRound = 600; // one and a half images
constexpr double Goal = 4.0;

// v with `decimals` decimals and a decimal point: the application object has switched the C
// library's numbers to the user's locale.
std::string fixed(double v, int decimals)
{
    char text[400];
    return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double nsPerBlock(F&& step)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < BlocksPerRound; ++i)
        step(i);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() / BlocksPerRound;
}

volatile double sink;

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::TApplication app(argc, argv);
    Spec = new TSpec;
    Spec->show();
    QCoreApplication::processEvents();

    // Blocks as a capture of a steady 1000 Hz tone with noise delivers them: once the automatic
    // brightness has settled, each block draws a row and nothing else moves.
    std::vector<std::vector<std::uint8_t>> blocks(16, std::vector<std::uint8_t>(platform::TLiveRecorder::MinBufferMemory));
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::size_t n = 0;
    for (auto& block : blocks)
        for (auto& byte : block) {
            const double v = 128.0 + 60.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n++) / 44100.0) + noise(gen);
            byte = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    bench::Reference ref;

    auto handlerStep = [&](int i) {
        bool freeIt = true;
        const auto& b = blocks[static_cast<std::size_t>(i) % blocks.size()];
        Spec->LiveRecorder1Data(Spec, b.data(), static_cast<std::uint32_t>(b.size()), freeIt);
        QCoreApplication::processEvents(); // the row's repaint
    };
    double acc = 0.0;
    auto refStep = [&](int i) {
        const auto& b = blocks[static_cast<std::size_t>(i) % blocks.size()];
        ref.run(b);
        acc += ref.folded[(i * 37) % bench::Bins];
    };
    nsPerBlock(handlerStep);
    nsPerBlock(refStep);

    std::vector<double> tHandler, tRef, ratios;
    for (int r = 0; r < Rounds; ++r) {
        double a, b;
        if (r % 2 == 0) {
            a = nsPerBlock(handlerStep);
            b = nsPerBlock(refStep);
        } else {
            b = nsPerBlock(refStep);
            a = nsPerBlock(handlerStep);
        }
        tHandler.push_back(a);
        tRef.push_back(b);
        ratios.push_back(a / b);
    }
    sink = acc;
    const double mh = median(tHandler), mr = median(tRef), ratio = mh / mr;
    std::printf("rounds: %d x %d blocks, median\n", Rounds, BlocksPerRound);
    std::printf("handler with row and repaint: %s ns/block\n", fixed(mh, 1).c_str());
    std::printf("fftw-based analysis alone: %s ns/block\n", fixed(mr, 1).c_str());
    std::printf("per-round ratio range: %s … %s\n", fixed(*std::min_element(ratios.begin(), ratios.end()), 2).c_str(),
                fixed(*std::max_element(ratios.begin(), ratios.end()), 2).c_str());
    std::printf("ratio handler/fftw-based analysis: %s (goal <= %s)\n", fixed(ratio, 2).c_str(), fixed(Goal, 1).c_str());
    delete Spec;
    Spec = nullptr;
    return 0;
}
