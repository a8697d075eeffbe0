// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "Vorbeifahrten" list beside the window: the passes found by themselves in the source, a file's
// while it is read, a capture's some seconds after each has passed; a row chosen puts its pass on
// the picture. The list as CSV. And the finder of a capture, fed with the captured blocks and run
// on a thread of its own, so that the window's handler only copies a block.

#include "passby/finder.h"
#include "passby/passby.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QThread;

namespace app {

// One pass of the list.
struct ListedPass {
    double time = 0.0;       // s: heard closest, on the source's clock (the file's; a capture's since "Run")
    passby::Result result;   // its analysis; ok == false with the reason where it was found but not measured
    double temperature = 0;  // °C it was measured at
    std::optional<QDateTime> timeOfDay; // a capture's: when it was heard closest
    std::uint64_t capture = 0;          // a capture's: the capture it was found in (0: a file's)
};

// The cells of a row: the time in the file as minutes and seconds ("1:23.4") or the time of day
// ("14:03:27"); the speed as the readouts write numbers ("61.3 ± 0.4 km/h", "nicht messbar"); the
// source's frequency ("733 Hz"); the distance ("4.1 m", "nicht gehört").
QString passTimeText(const ListedPass& p);
QString passSpeedText(const passby::Result& r);
QString passSourceText(const passby::Result& r);
QString passDistanceText(const passby::Result& r);

// The list as CSV: a header line, then one pass a line in the list's order, with the keys of the
// command line's "--measure --json" answers as columns ("file" the source's name, "pass_s" when it
// was heard closest on the source's clock), "time" the time of day of a capture's pass (ISO 8601,
// empty for a file's) and "error" of a pass not measured as the command line gives it ("Nicht
// messbar: REASON."). Numbers with a point in any
// locale, as short as they stay exact; a field not known is empty. UTF-8.
std::string passListCsv(const std::vector<ListedPass>& passes, const std::string& source);

// The list's own window, beside the main window: a line of what is going on, the table, a button
// that saves it.
class PassListWindow : public QWidget {
public:
    explicit PassListWindow(QWidget* owner);

    // The rows, in time order.
    void setPasses(const std::vector<ListedPass>& passes);
    void add(const ListedPass& pass); // into its place in time order
    const std::vector<ListedPass>& passes() const { return passes_; }

    void setStatus(const QString& text);
    QString status() const;
    QTableWidget* table() const { return table_; }
    QPushButton* saveButton() const { return save_; }

    // Shows the window beside `owner` (right of it where the screen has room, else left), once; later
    // it stays where the user put it.
    void showBeside(QWidget* owner);

    std::function<void(int row)> OnChoose; // a row chosen by click or keys
    std::function<void()> OnSave;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose(int row);
    void fillRow(int row, const ListedPass& p);
    int fittingWidth() const; // pixels the columns' widest texts need

    std::vector<ListedPass> passes_;
    QLabel* status_;
    QTableWidget* table_;
    QPushButton* save_;
    bool placed_ = false;
    bool fillingRows_ = false; // rows being set: no choice
    bool keying_ = false;      // a key is being handled by the table
};

// The finder of a capture on a thread of its own: blocks are copied in on the window's thread and
// analysed there; the passes found are handed to `report` on the finder's thread. Where the finder
// falls behind by more than MaxQueuedSeconds of sound, the oldest blocks waiting are left out of
// the search (the capture itself loses nothing).
class LiveFinder {
public:
    // What a pass found is reported with: its time of day, from the clock at the newest block pushed.
    using Report = std::function<void(std::vector<passby::FoundPass> passes, std::vector<QDateTime> timesOfDay)>;
    static constexpr double MaxQueuedSeconds = 300.0; // 13 MB of blocks at 44100 bytes a second

    // `failed` is called on the finder's thread where memory ran short for the search, which then ends.
    LiveFinder(const passby::Options& options, Report report, std::function<void()> failed);
    ~LiveFinder(); // stops at once, without the passes not reported yet

    // A captured block of 8-bit bytes (128 silence), its first sample at `time` s on the capture's clock.
    void push(double time, std::span<const std::uint8_t> bytes);
    // The capture has ended: the passes not reported yet are searched for and reported, then the
    // thread ends.
    void finish();
    std::uint64_t leftOut() const; // blocks left out of the search so far
    bool done() const;             // the thread has ended

private:
    struct Block {
        double time = 0.0;
        std::vector<std::uint8_t> bytes;
        qint64 receivedMs = 0; // the clock's ms since the epoch when it came
    };
    void run();

    passby::PassFinder finder_;
    Report report_;
    std::function<void()> failed_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Block> queue_;
    std::size_t queuedBytes_ = 0;
    bool finishing_ = false;
    bool stopping_ = false;
    std::uint64_t leftOut_ = 0;
    double newestEnd_ = 0.0; // s: the end of the newest block analysed, on the capture's clock
    qint64 newestMs_ = 0;    // when it came
    std::unique_ptr<QThread> thread_;
};

} // namespace app
