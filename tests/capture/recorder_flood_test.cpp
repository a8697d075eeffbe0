// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder under a flooded input: a source that delivers sound far faster than real time
// keeps giving blocks at real-time pace, drops the surplus and counts it, and its memory stays
// bounded.

#include "platform/application.h"
#include "platform/live_recorder.h"
#include "sound_support.h"
#include "support/error_reports.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using soundtest::runEventsFor;
using soundtest::runEventsUntil;

namespace {

// Resident kibibytes of the process: in the sound server's shared memory pools (mappings named
// "memfd:pulseaudio"), or in all the rest.
struct Resident {
    long pool = 0;
    long own = 0;
};

Resident resident()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    smaps.open(QIODevice::ReadOnly);
    Resident r;
    bool pool = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.startsWith("Rss:"))
            (pool ? r.pool : r.own) += line.mid(4).trimmed().split(' ').front().toLong();
        else if (!line.isEmpty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.indexOf('-') > 0
                 && line.indexOf('-') < line.indexOf(' ')) // a mapping's first line: "7f52b8000000-7f52bc000000 rw-s ..."
            pool = line.contains("memfd:pulseaudio");
    }
    return r;
}

// Writes into the server's FIFO as fast as the server reads, from a thread, while it lives.
class Flood {
public:
    Flood()
        : thread_([this] {
              const QByteArray fifo = QFile::encodeName(soundtest::fifoPath());
              std::vector<char> chunk(65536, static_cast<char>(128));
              while (!stop_) {
                  const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd < 0) {
                      ::usleep(10000);
                      continue;
                  }
                  while (!stop_) {
                      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
                      if (n > 0)
                          written_ += n;
                      else
                          ::usleep(200);
                  }
                  ::close(fd);
              }
          })
    {
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }
    long long written() const { return written_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> written_{0};
    std::thread thread_;
};

} // namespace

// Seconds of flood: hundreds of times real time reach the recorder. Its blocks come as without the
// flood, the sound beyond them is counted as lost, the process's own memory grows by no more than
// a few MiB of buffers and allocator, and what else shows up is the sound server's shared memory
// pool, touched page by page as the server hands over its blocks: bounded by the pool's size.
TEST(RecorderFlood, SurplusIsDroppedAndCountedAndMemoryStaysBounded)
{
    if (soundtest::serverKind() == QStringLiteral("pipewire"))
        GTEST_SKIP() << "PipeWire's pipe source reads its FIFO at the graph's pace: no flood reaches a client";
    ErrorReportCapture reports;
    soundtest::Feeder feeder({"silence"});
    platform::TLiveRecorder recorder;
    recorder.setBufferLength(51);
    long long blocks = 0;
    double newest = 0.0;
    recorder.OnData = [&](QObject*, const void*, std::uint32_t, bool&) {
        ++blocks;
        newest = recorder.BlockTime();
    };
    recorder.setActive(true);
    ASSERT_TRUE(runEventsUntil([&] { return blocks >= 3; }, 10000));
    const Resident before = resident();
    const long long blocksBefore = blocks;
    const std::uint64_t lostBefore = recorder.LostBytes();
    constexpr int FloodMs = 4000;
    long long written;
    {
        Flood flood;
        runEventsFor(FloodMs);
        written = flood.written();
    }
    const long long flooded = blocks - blocksBefore;
    const std::uint64_t lost = recorder.LostBytes() - lostBefore;
    const Resident after = resident();
    std::printf("flood: %lld MB written, %.0f s of sound read, %llu MB lost, %lld blocks, own memory %+ld KiB, server's pool %+ld KiB\n",
                written / 1000000, newest, static_cast<unsigned long long>(lost / 1000000), flooded, after.own - before.own,
                after.pool - before.pool);
    ASSERT_GT(newest, 10.0 * FloodMs / 1000) << "the flood did not reach the recorder";
    const double pace = FloodMs / 1000.0 * 44100 / recorder.BlockBytes();
    EXPECT_GT(flooded, 0.6 * pace);
    EXPECT_LT(flooded, 1.2 * pace);
    // Everything read beyond the blocks' bytes is counted.
    EXPECT_GT(static_cast<double>(lost), (newest - 2.0 * FloodMs / 1000) * 44100);
    EXPECT_LT(after.own - before.own, 8 * 1024);
    EXPECT_LT(after.pool - before.pool, 2 * 64 * 1024);
    EXPECT_TRUE(reports.messages.isEmpty()) << reports.messages.join(QLatin1Char('\n')).toStdString();
    recorder.setActive(false);
    recorder.WaitForClose();
}
