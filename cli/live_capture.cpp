// SPDX-License-Identifier: GPL-3.0-or-later
#include "live_capture.h"

#include "analysis/capture_format.h"

#include <dlfcn.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

namespace cli {

namespace {

constexpr std::size_t BlockBytes = sa::CaptureBlockSamples; // one byte a sample
constexpr std::size_t QueueBlocks = static_cast<std::size_t>(QueueSeconds * sa::CaptureRate / sa::CaptureBlockSamples);

// libpulse's simple API, loaded at the first capture: the program links none of it, so that every
// other call starts without mapping libpulse and what it needs (X11's, D-Bus's and systemd's
// libraries among them).
struct Pulse {
    decltype(&pa_simple_new) open = nullptr;
    decltype(&pa_simple_read) read = nullptr;
    decltype(&pa_simple_free) free = nullptr;
    decltype(&pa_strerror) says = nullptr;
    std::string error; // why it could not be loaded, where `open` is null
};

const Pulse& pulse()
{
    static const Pulse loaded = [] {
        Pulse p;
        void* library = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            p.error = std::string("Die Bibliothek libpulse-simple lässt sich nicht laden") + (why ? ": " + std::string(why) : std::string()) + ".";
            return p;
        }
        const auto find = [library](const char* name) { return dlsym(library, name); };
        p.open = reinterpret_cast<decltype(&pa_simple_new)>(find("pa_simple_new"));
        p.read = reinterpret_cast<decltype(&pa_simple_read)>(find("pa_simple_read"));
        p.free = reinterpret_cast<decltype(&pa_simple_free)>(find("pa_simple_free"));
        p.says = reinterpret_cast<decltype(&pa_strerror)>(find("pa_strerror"));
        if (!p.open || !p.read || !p.free || !p.says) {
            p.open = nullptr;
            p.error = "Der Bibliothek libpulse-simple fehlen Funktionen der Aufnahme.";
        }
        return p; // stays loaded for the process's life
    }();
    return loaded;
}

std::string serverSays(const Pulse& p, int code)
{
    const char* text = p.says(code);
    return std::string("Das Audiosystem meldet: ") + (text ? text : "unbekannter Fehler");
}

// The names the mixers show for the stream, and the role under which the server applies no policy
// of the communication roles (echo cancelling, ducking) that would change what is measured: as the
// window's capture gives them, through libpulse's environment variables, where the user's
// environment says nothing of them. Set before the capture's thread starts, while no other thread
// reads the environment.
void announce()
{
    const std::pair<std::string_view, std::string_view> properties[] = {
        {"application.name", "Aurelix"},
        {"application.icon_name", AURELIX_ICON_NAME},
        {"media.role", "production"},
    };
    for (const auto& [key, value] : properties) {
        const std::string k(key);
        bool set = std::getenv(("PULSE_PROP_" + k).c_str()) || std::getenv(("PULSE_PROP_OVERRIDE_" + k).c_str());
        for (const char* list : {"PULSE_PROP", "PULSE_PROP_OVERRIDE"}) // "key=value key='value' …"
            if (const char* v = std::getenv(list); v && std::string_view(v).find(k + "=") != std::string_view::npos)
                set = true;
        if (!set)
            setenv(("PULSE_PROP_OVERRIDE_" + k).c_str(), std::string(value).c_str(), 1);
    }
}

CaptureEvent told(CaptureEvent::Kind kind, std::string message = {})
{
    CaptureEvent e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

} // namespace

struct LiveCapture::Shared {
    std::chrono::steady_clock::time_point start;
    std::atomic<bool> stopping{false};
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<CaptureEvent> events;
    std::size_t blocks = 0; // of the events, blocks
    std::uint64_t dropped = 0;
    bool ended = false;

    double now() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }

    void post(CaptureEvent e)
    {
        {
            const std::lock_guard hold(lock);
            if (e.kind == CaptureEvent::Kind::Block) {
                if (blocks >= QueueBlocks) {
                    ++dropped;
                    return;
                }
                ++blocks;
            }
            events.push_back(std::move(e));
        }
        changed.notify_all();
    }

    // Waits for `seconds` or until stopped; whether to go on.
    bool pause(double seconds)
    {
        std::unique_lock hold(lock);
        return !changed.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return stopping.load(); });
    }

    void run()
    {
        const Pulse& p = pulse();
        pa_sample_spec format{};
        format.format = PA_SAMPLE_U8;
        format.rate = sa::CaptureRate;
        format.channels = 1;
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(BlockBytes); // the server sends a block at a time
        while (!stopping) {
            int code = 0;
            pa_simple* stream = p.open ? p.open(nullptr, "Aurelix", PA_STREAM_RECORD, nullptr, "Aufnahme", &format, nullptr, &attributes, &code)
                                       : nullptr;
            if (!stream) {
                post(told(CaptureEvent::Kind::Unreachable, p.open ? serverSays(p, code) : p.error));
                if (!pause(RetrySeconds))
                    break;
                continue;
            }
            post(told(CaptureEvent::Kind::Capturing));
            // The stream's clock: its first block's last sample heard when the block was read, and
            // from there the samples counted.
            std::optional<double> opened;
            std::uint64_t samples = 0;
            bool lost = false;
            while (!stopping) {
                std::vector<std::uint8_t> bytes(BlockBytes);
                if (p.read(stream, bytes.data(), bytes.size(), &code) < 0) {
                    post(told(CaptureEvent::Kind::Lost, serverSays(p, code)));
                    lost = true;
                    break;
                }
                const double arrival = now();
                if (!opened)
                    opened = arrival - static_cast<double>(BlockBytes) / sa::CaptureRate;
                const double time = *opened + static_cast<double>(samples) / sa::CaptureRate;
                samples += BlockBytes;
                CaptureEvent block;
                block.time = time;
                block.arrival = arrival;
                block.bytes = std::move(bytes);
                post(std::move(block));
            }
            p.free(stream);
            if (lost && !pause(RetrySeconds))
                break;
        }
        {
            const std::lock_guard hold(lock);
            ended = true;
        }
        changed.notify_all();
    }
};

LiveCapture::LiveCapture(std::chrono::steady_clock::time_point start) : shared_(std::make_shared<Shared>())
{
    shared_->start = start;
    announce();
    // The thread holds what it shares with the capture as long as it runs: a read waits for the
    // server, and the capture does not wait for it when it goes.
    std::thread([shared = shared_] { shared->run(); }).detach();
}

LiveCapture::~LiveCapture()
{
    stop();
}

std::optional<CaptureEvent> LiveCapture::next(std::chrono::milliseconds wait)
{
    Shared& s = *shared_;
    std::unique_lock hold(s.lock);
    s.changed.wait_for(hold, wait, [&s] { return !s.events.empty() || s.stopping; });
    if (s.events.empty())
        return std::nullopt;
    CaptureEvent e = std::move(s.events.front());
    s.events.pop_front();
    if (e.kind == CaptureEvent::Kind::Block)
        --s.blocks;
    return e;
}

void LiveCapture::stop()
{
    {
        const std::lock_guard hold(shared_->lock);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
}

bool LiveCapture::ended(std::chrono::milliseconds wait)
{
    Shared& s = *shared_;
    std::unique_lock hold(s.lock);
    return s.changed.wait_for(hold, wait, [&s] { return s.ended; });
}

std::uint64_t LiveCapture::droppedBlocks() const
{
    const std::lock_guard hold(shared_->lock);
    return shared_->dropped;
}

} // namespace cli
