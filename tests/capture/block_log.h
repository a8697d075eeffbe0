// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records what a platform::TLiveRecorder hands to OnData, and simple measures of 8-bit sound.

#include "platform/live_recorder.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

struct Block {
    std::vector<unsigned char> bytes;  // BufferSize bytes
    std::vector<unsigned char> memory; // the whole block's memory behind Buffer
    const void* buffer = nullptr;
    std::uint32_t size = 0;
    bool freeItOnEntry = false;
    QObject* sender = nullptr;
    bool onGuiThread = false;
    bool insideSetActive = false; // handed out while setActive or the destructor was running
    std::chrono::steady_clock::time_point at;
    double handlerSeconds = 0.0;
};

class BlockLog {
public:
    std::vector<Block> blocks;
    std::chrono::milliseconds handlerTime{0}; // the handler works this long per block
    int throwOnBlock = -1;                    // the handler throws on this block (0 based)
    bool inSetActive = false;                 // set by the test around its setActive calls

    void attach(platform::TLiveRecorder& recorder)
    {
        recorder.OnData = [this, &recorder](QObject* sender, const void* buffer, std::uint32_t size,
                                            bool& freeIt) {
            const auto start = std::chrono::steady_clock::now();
            Block b;
            const auto* p = static_cast<const unsigned char*>(buffer);
            b.bytes.assign(p, p + size);
            b.memory.assign(p, p + std::max(recorder.BlockBytes(), platform::TLiveRecorder::MinBufferMemory));
            b.buffer = buffer;
            b.size = size;
            b.freeItOnEntry = freeIt;
            b.sender = sender;
            b.onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            b.insideSetActive = inSetActive;
            b.at = start;
            const int index = static_cast<int>(blocks.size());
            blocks.push_back(std::move(b));
            if (index == throwOnBlock)
                throw std::runtime_error("Testfehler im Datenhandler");
            if (handlerTime.count() > 0)
                std::this_thread::sleep_for(handlerTime);
            blocks.back().handlerSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
    }

    std::size_t count() const { return blocks.size(); }
};

// Frequency from the upward crossings of the centre line (128), with linear interpolation
// between samples; nullopt when fewer than three crossings.
inline std::optional<double> crossingFrequency(const std::vector<unsigned char>& s, double rate = 44100.0)
{
    std::vector<double> ups;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const double a = s[i - 1] - 128.0;
        const double b = s[i] - 128.0;
        if (a < 0.0 && b >= 0.0)
            ups.push_back(static_cast<double>(i - 1) + (-a) / (b - a));
    }
    if (ups.size() < 3)
        return std::nullopt;
    const double period = (ups.back() - ups.front()) / static_cast<double>(ups.size() - 1);
    return rate / period;
}

inline int peakToPeak(const std::vector<unsigned char>& s)
{
    if (s.empty())
        return 0;
    const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
    return *hi - *lo;
}

inline double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
