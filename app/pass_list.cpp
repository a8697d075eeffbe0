// SPDX-License-Identifier: GPL-3.0-or-later
#include "pass_list.h"

#include "analysis/capture_format.h"
#include "analysis/readout_numbers.h"
#include "analysis/text.h"
#include "measurement/readout.h"
#include "report/pass_by_csv.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string_view>
#include <system_error>

namespace app {

namespace {

// Shows the passes found in a source as rows of a table, writes them as CSV and searches a running
// capture for them. The window keeps its vector of passes and its table rows in step, so the row
// number handed to OnChoose is also the index into passes(). The live search is a producer and a
// consumer: push() queues blocks under a mutex, and run() takes them out one at a time on a second
// thread and feeds the finder. Results leave through the report callback on that second thread, so
// a receiver has to get to the window's thread before it touches the list.
constexpr int ListWidth = 330;   // pixels, the least width of the list's window
constexpr int CellPadding = 16;  // pixels around a cell's text: the style's margins and the grid
// The widest texts a column shows, which its width is made for.
const QStringList WidestCells = {QStringLiteral("00:00:00"), QStringLiteral("188.8 ± 88.8 km/h"),
                                 QStringLiteral("18888 Hz"), QStringLiteral("nicht gehört")};
constexpr int ListGap = 8;       // pixels between the main window and the list
const QStringList Columns = {QStringLiteral("Zeit"), QStringLiteral("Geschwindigkeit"), QStringLiteral("Quelle"),
                             QStringLiteral("Abstand")};

// The shortest text that reads back as v, with a point in any locale; "" where v is no number.
std::string number(double v)
{
    if (!std::isfinite(v))
        return {};
    // 32 characters hold the shortest form of any double: the longest, such as
    // -1.7976931348623157e+308, takes 24.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, v);
    return error == std::errc() ? std::string(text, end) : std::string();
}

QString fixed(double v, int decimals)
{
    return QString::fromStdString(sa::fixedText(v, decimals));
}

} // namespace

QString passTimeText(const ListedPass& p)
{
    if (p.timeOfDay)
        return p.timeOfDay->toString(QStringLiteral("HH:mm:ss"));
    // Tenths, rounded once, then split into minutes and seconds.
    const long long tenths = std::llround(std::max(0.0, p.time) * 10.0);
    // Because the rounding comes before the split, the seconds can't show as 60.0: 59.96 s gives
    // 600 tenths, so 1 minute and 0.0 s.
    const long long minutes = tenths / 600;
    const double seconds = static_cast<double>(tenths % 600) / 10.0;
    // Padding to four characters keeps two digits before the point: 63.4 s is 634 tenths, shown as
    // 1 and "03.4".
    return QString::number(minutes) + QLatin1Char(':') + fixed(seconds, 1).rightJustified(4, QLatin1Char('0'));
}

QString passSpeedText(const passby::Result& r)
{
    if (!r.ok)
        return QStringLiteral("nicht messbar");
    return fixed(r.speed, 1) + QStringLiteral(" ± ") + fixed(sa::shownUncertainty(r.speedUncertainty), 1)
           + QStringLiteral(" km/h");
}

QString passSourceText(const passby::Result& r)
{
    return r.ok ? measurement::frequencyText(r.sourceFrequency) : QString();
}

QString passDistanceText(const passby::Result& r)
{
    if (!r.ok)
        return QString();
    // A speed can be measured although the closest point wasn't heard, so a row with a speed may
    // still have no distance.
    return r.passHeard ? fixed(r.distance, 1) + QStringLiteral(" m") : QStringLiteral("nicht gehört");
}

// Each branch of the loop has to fill the same twelve columns in the header's order; a new column
// needs a change in the header line and in both branches.
std::string passListCsv(const std::vector<ListedPass>& passes, const std::string& source)
{
    std::string out = "file,pass_s,time,speed_kmh,uncertainty_kmh,source_hz,distance_m,closest_s,method,"
                      "speed_of_sound_ms,temperature_c,error\n";
    for (const ListedPass& p : passes) {
        const passby::Result& r = p.result;
        std::string time;
        // A QDateTime in local time prints no UTC offset; giving it its own offset explicitly puts
        // one such as +02:00 into the text, so the time stays unambiguous elsewhere.
        if (p.timeOfDay)
            time = p.timeOfDay->toOffsetFromUtc(p.timeOfDay->offsetFromUtc()).toString(Qt::ISODateWithMs).toStdString();
        out += report::csvField(source) + ',' + number(p.time) + ',' + time + ',';
        if (r.ok) {
            out += number(r.speed) + ',' + number(r.speedUncertainty) + ',' + number(r.sourceFrequency) + ',';
            out += (r.passHeard ? number(r.distance) : std::string()) + ',';
            out += (r.passHeard ? number(r.closestHeard()) : std::string()) + ',';
            out += r.method == passby::Method::Tonal ? "tonal" : "broadband";
            // The comma before the line's end leaves the error column empty for a measured pass.
            out += ',' + number(r.soundSpeed) + ',' + number(p.temperature) + ",\n";
        } else {
            // As the command line gives a pass not measured: "Nicht messbar: REASON."
            std::string reason(sa::trimmed(r.reason));
            // Line breaks in the reason become spaces, so that a pass stays on one line of the
            // file: "A\nB" ends as "Nicht messbar: A B."
            std::replace(reason.begin(), reason.end(), '\n', ' ');
            if (!reason.empty() && reason.back() != '.')
                reason += '.';
            // The seven commas close seven empty fields, from speed_kmh to speed_of_sound_ms; the
            // temperature is known even without a result.
            out += ",,,,,,," + number(p.temperature) + ',' + report::csvField("Nicht messbar: " + reason) + '\n';
        }
    }
    return out;
}

// As a tool window with a parent it stays above the main window and is deleted with it; the child
// widgets and the layout made here belong to this window in turn.
PassListWindow::PassListWindow(QWidget* owner) : QWidget(owner, Qt::Tool)
{
    setObjectName(QStringLiteral("PassList"));
    setWindowTitle(QStringLiteral("Vorbeifahrten"));
    // It comes up by itself while the user works in the main window, which keeps the keys.
    setAttribute(Qt::WA_ShowWithoutActivating);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    table_ = new QTableWidget(0, static_cast<int>(Columns.size()), this);
    table_->setHorizontalHeaderLabels(Columns);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setToolTip(QStringLiteral("Zeile wählen: die Vorbeifahrt ins Bild"));
    save_ = new QPushButton(QStringLiteral("Als CSV speichern …"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(table_);
    layout->addWidget(save_);

    // A row is chosen by the user only: a click (also on the current row, after playing on), Enter,
    // or the keys that move to it; the view's own choice of a current row (when it is shown or gets
    // the focus) chooses nothing.
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) { choose(row); });
    connect(table_, &QTableWidget::cellActivated, this, [this](int row, int) { choose(row); });
    // Moving sideways within a row also changes the current cell; comparing with the previous row
    // keeps that from choosing the same pass again.
    connect(table_, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (keying_ && row != previous)
            choose(row);
    });
    table_->installEventFilter(this);
    // The callback is looked up at the click, so it can be set or replaced after construction.
    connect(save_, &QPushButton::clicked, this, [this] {
        if (OnSave)
            OnSave();
    });
}

void PassListWindow::choose(int row)
{
    // Setting rows can move the table's current cell, which would reach this method through the
    // signals; fillingRows_ holds that back.
    if (row >= 0 && !fillingRows_ && OnChoose)
        OnChoose(row);
}

bool PassListWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the key before the table does. The table then moves its current cell while
    // handling it, with keying_ still set, and the zero timer clears the flag once control is back
    // in the event loop. The event itself is passed on.
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        keying_ = true;
        QTimer::singleShot(0, this, [this] { keying_ = false; });
    }
    return QWidget::eventFilter(watched, event);
}

void PassListWindow::fillRow(int row, const ListedPass& p)
{
    const QString cells[] = {passTimeText(p), passSpeedText(p.result), passSourceText(p.result),
                             passDistanceText(p.result)};
    for (int c = 0; c < static_cast<int>(std::size(cells)); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (c > 0)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (!p.result.ok)
            item->setToolTip(QString::fromStdString(p.result.reason));
        // The table takes ownership of the item and deletes one that was in this cell before.
        table_->setItem(row, c, item);
    }
}

void PassListWindow::setPasses(const std::vector<ListedPass>& passes)
{
    fillingRows_ = true;
    passes_ = passes;
    // Going through zero rows drops the old items, so no cell of an earlier list remains.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(passes_.size()));
    for (int row = 0; row < static_cast<int>(passes_.size()); ++row)
        fillRow(row, passes_[static_cast<std::size_t>(row)]);
    fillingRows_ = false;
}

// The binary search needs passes_ already sorted by capture and time, so setPasses() must be given
// its rows in that order.
void PassListWindow::add(const ListedPass& pass)
{
    // In the order heard: a file's by its clock; a capture's by the capture, then its clock, which
    // starts at each "Run".
    const auto before = [](const ListedPass& a, const ListedPass& b) {
        return a.capture != b.capture ? a.capture < b.capture : a.time < b.time;
    };
    // A pass with an equal time goes behind the one already there: 8 s added to 3, 8 and 12 s of
    // the same capture becomes row 2.
    const auto at = std::upper_bound(passes_.begin(), passes_.end(), pass, before);
    // The row is worked out before the insertion, which may invalidate the iterator.
    const int row = static_cast<int>(at - passes_.begin());
    passes_.insert(at, pass);
    fillingRows_ = true;
    table_->insertRow(row);
    fillRow(row, pass);
    fillingRows_ = false;
}

void PassListWindow::setStatus(const QString& text)
{
    status_->setText(text);
}

QString PassListWindow::status() const
{
    return status_->text();
}

// Works from sample texts, not from the rows present, so the width is right even while the list is
// empty.
int PassListWindow::fittingWidth() const
{
    const QFontMetrics metrics(table_->font());
    const QFontMetrics header(table_->horizontalHeader()->font());
    int width = 0;
    for (int c = 0; c < static_cast<int>(Columns.size()); ++c)
        width += std::max(metrics.horizontalAdvance(WidestCells[c]), header.horizontalAdvance(Columns[c])) + CellPadding;
    const QMargins margins = layout()->contentsMargins();
    return width + table_->verticalScrollBar()->sizeHint().width() + 2 * table_->frameWidth() + margins.left() + margins.right();
}

void PassListWindow::showBeside(QWidget* owner)
{
    if (!placed_) {
        placed_ = true;
        const QRect main = owner->frameGeometry();
        const QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        // Without a screen this is a null rectangle; the test for room is then skipped and the
        // list goes to the right.
        const QRect room = screen ? screen->availableGeometry() : QRect();
        // QRect::right() is the last pixel inside, hence the 1: a window at 100 and 800 wide ends
        // at 899, and the list starts at 908.
        int left = main.right() + 1 + ListGap;
        if (!room.isNull() && left + ListWidth > room.right() && main.left() - ListGap - ListWidth >= room.left())
            left = main.left() - ListGap - ListWidth;
        resize(std::max(ListWidth, fittingWidth()), owner->height());
        move(left, main.top());
    }
    show();
}

namespace {

// A thread that runs one piece of work.
class FinderThread : public QThread {
public:
    explicit FinderThread(std::function<void()> work) : work_(std::move(work)) {}

protected:
    // Replaces QThread's event loop, so the thread finishes as soon as the work returns.
    void run() override { work_(); }

private:
    std::function<void()> work_;
};

} // namespace

LiveFinder::LiveFinder(const passby::Options& options, Report report, std::function<void()> failed)
    : finder_(options), report_(std::move(report)), failed_(std::move(failed))
{
    thread_ = std::make_unique<FinderThread>([this] { run(); });
    // Started last, when everything run() uses has been set up.
    thread_->start();
}

LiveFinder::~LiveFinder()
{
    {
        // The flag is set under the lock so that run() can't miss it between testing its condition
        // and going to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The members must outlive run(). A block being analysed is completed first and may still be
    // reported, so the report callback must not wait for the thread that is destroying this
    // object.
    thread_->wait();
}

void LiveFinder::push(double time, std::span<const std::uint8_t> bytes)
{
    // Copying and reading the clock happen before the lock is taken, which keeps the time it is
    // held short.
    Block block{time, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), QDateTime::currentMSecsSinceEpoch()};
    {
        const std::lock_guard lock(mutex_);
        if (finishing_ || stopping_)
            return;
        queuedBytes_ += block.bytes.size();
        queue_.push_back(std::move(block));
        const auto most = static_cast<std::size_t>(MaxQueuedSeconds * sa::CaptureRate);
        // One byte is one sample, so the limit is 300 * 44100 = 13230000 bytes. The newest block
        // stays even if it alone exceeds that.
        while (queuedBytes_ > most && queue_.size() > 1) {
            queuedBytes_ -= queue_.front().bytes.size();
            queue_.pop_front();
            ++leftOut_;
        }
    }
    wake_.notify_one();
}

// Returns without waiting; done() tells when the rest has been searched. Blocks pushed after this
// call are ignored.
void LiveFinder::finish()
{
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_one();
}

bool LiveFinder::done() const
{
    return thread_->isFinished();
}

std::uint64_t LiveFinder::leftOut() const
{
    const std::lock_guard lock(mutex_);
    return leftOut_;
}

void LiveFinder::run()
{
    const auto timesOfDay = [this](const std::vector<passby::FoundPass>& found) {
        std::vector<QDateTime> times;
        // Counts back from the newest block's arrival: if it ended at 12.5 s and the pass was at
        // 8.0 s, the pass was 4500 ms before it came. The arrival was noted in push(), so waiting
        // in the queue doesn't shift the result.
        for (const passby::FoundPass& f : found)
            times.push_back(QDateTime::fromMSecsSinceEpoch(newestMs_ - std::llround((newestEnd_ - f.time) * 1000.0)));
        return times;
    };
    try {
        for (;;) {
            Block block;
            bool last = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || finishing_ || !queue_.empty(); });
                if (stopping_)
                    return;
                // An empty queue here means finish() was called; blocks still waiting at that time
                // are therefore analysed before the search is closed.
                if (queue_.empty()) {
                    last = true;
                } else {
                    block = std::move(queue_.front());
                    queue_.pop_front();
                    queuedBytes_ -= block.bytes.size();
                }
            }
            // From here on the lock is released, so push() doesn't have to wait for the analysis.
            std::vector<passby::FoundPass> found;
            if (last) {
                found = finder_.finish();
            } else {
                // These two fields are used on this thread only and need no lock; they are set
                // before the search because the times of day of its passes are derived from them.
                newestEnd_ = block.time + static_cast<double>(block.bytes.size()) / sa::CaptureRate;
                newestMs_ = block.receivedMs;
                found = finder_.push(passby::frameFromBytes(block.time, block.bytes));
            }
            if (!found.empty()) {
                // Has to come before the passes are moved into the report.
                std::vector<QDateTime> times = timesOfDay(found);
                report_(std::move(found), std::move(times));
            }
            if (last)
                return;
        }
    } catch (const std::bad_alloc&) {
        // Too little memory for the search: it ends here; the capture goes on.
        if (failed_)
            failed_();
    }
}

} // namespace app
