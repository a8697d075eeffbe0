// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window. Its controls come from the window layout form (the spin edit control is named
// TSpinEdit, like its class). Its methods are the event handlers of those controls and the working
// methods of start-up, rendering and measurement: each reads the controls it needs, calls the
// layers below (analysis, display, measurement) and writes the results back to the controls.
//
// Where each member is defined: tspec.cpp (construction, wiring), startup.cpp (FormCreate),
// calibration.cpp (Startzeit, Stopzeit), data_handler.cpp (LiveRecorder1Data), rendering.cpp
// (Grafik, DCheckBoxClick), marker_handlers.cpp (Image1MouseDown, FrequenzMarke, Speed),
// option_handlers.cpp (BCheckBoxClick, AvrCheckBoxClick), capture_control.cpp (Run, Stop, Ende,
// FormCloseQuery), pass_by.cpp (the curve), recording_source.cpp (a sound file as the source),
// saving.cpp (the picture and the pass-by saved to files).

#include "pass_by.h"
#include "pass_list.h"

#include "display/renderer.h"
#include "passby/frame_history.h"
#include "passby/passby.h"
#include "platform/colors.h"
#include "platform/form.h"
#include "platform/image.h"
#include "platform/live_recorder.h"
#include "ui_tspec.h"

#include <QList>
#include <QPolygon>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sa {
class BlockAnalyser;
}

class TSpec : public platform::TForm, public Ui::TSpec {
    Q_OBJECT

public:
    explicit TSpec(QWidget* parent = nullptr);
    ~TSpec() override;

    platform::TLiveRecorder* LiveRecorder1;

    // The plan and the working arrays of the analysis, made once with the window.
    const std::unique_ptr<sa::BlockAnalyser> Analyser;
    // The row the next spectrum line is drawn on, and the blanking before it.
    display::Raster Raster;

    // Image columns of the green (left button) and the red (right button) marker; 0 = no marker.
    std::int32_t MarkerLeft = 0;
    std::int32_t MarkerRight = 0;

    // For the speed from the whole curve: the block behind each row, with its time on the sound
    // stream's clock; the image rows of the green and the red marker's clicks (the time of the
    // click), -1 for none; the curve drawn over the image and the temperature it was fitted at,
    // while there is one.
    passby::FrameHistory Frames{app::ImageRows, app::MaxHistoryBytes};
    int MarkerLeftRow = -1;
    int MarkerRightRow = -1;
    std::optional<passby::Result> Curve;
    double CurveTemperature = 0.0;
    // The fit's planner (the plans it made, kept for the next click) and its second core.
    passby::Context Analyses;

    // Start-up and calibration.
    void FormCreate(QObject* Sender);
    void Startzeit();
    void Stopzeit();

    // Timing of the calibration runs.
    bool Calibrating = false;          // set only while FormCreate runs the pipeline on silence
    std::int64_t StartCount = 0;       // counter reading at Startzeit
    std::int64_t CounterFrequency = 0; // counts per second
    std::int64_t StopCount = 0;        // counter reading at Stopzeit
    std::int32_t LastRunTime = 0;      // milliseconds

    // One captured block (or, while calibrating, a block of silence): condition, transform, draw.
    void LiveRecorder1Data(QObject* Sender, const void* Buffer, std::uint32_t BufferSize, bool& FreeIt);
    // The same for a block whose first sample lies at `time` s on the source's clock: a captured
    // block, a file's block played, or one of a pass chosen in the list.
    void TakeBlock(const void* Buffer, std::uint32_t BufferSize, double time);

    // Renderer.
    void Grafik();
    void DCheckBoxClick(QObject* Sender);

    // Option handlers.
    void BCheckBoxClick(QObject* Sender);
    void AvrCheckBoxClick(QObject* Sender);

    // Markers and speed readout.
    void Image1MouseDown(QObject* Sender, platform::TMouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void FrequenzMarke(std::int32_t x, platform::TColor colour);
    void Speed();

    // The speed from the whole Doppler curve (CurveLabel and the curve over the image), computed
    // when both markers are set; cleared with the markers, on "Run" and on "breit" and "1D".
    void PassByCurve();
    void ClearPassByCurve();

    // The "Vorbeifahrten" list (pass_list.cpp), its window made when first needed: a file's passes
    // found while it is read, a capture's as they are found. A row chosen puts its pass on the
    // picture with its curve: a file's 20 s around it through TakeBlock at once, a capture's where
    // the picture still holds it. The curve of a pass found by itself (FoundCurve) follows the rows
    // that hold it until the markers' curve takes its place or the rows are drawn over.
    app::PassListWindow& PassList();
    bool HasPassList() const { return passList_ != nullptr; }
    void ShowPassList(QObject* Sender);
    void ChoosePass(int row);
    std::optional<passby::Result> FoundCurve;
    // Ctrl+Shift+E: the list as CSV; returns whether it was written; a failure is reported.
    bool SavePassList(const QString& path);
    void SavePassListClick(QObject* Sender);

    // Capture control.
    void RunButtonClick(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);

    // A sound file as the source in place of the default input (Ctrl+O, a dropped file, the
    // command line): read on a worker thread; once read, "Run" plays it. A file that cannot be
    // read is reported and the source stays as it was. Ctrl+L goes back to the default input.
    void OpenRecording(const QString& path);
    void OpenRecordingFile(const QByteArray& fileName); // the same, named as the file system names it
    void OpenRecordingClick(QObject* Sender);
    void FormDropFiles(QObject* Sender, const QList<QByteArray>& Files);
    void UseDefaultInput(QObject* Sender);
    void RecordingEnd(QObject* Sender); // the recording has played to its end: as "Stop"
    // A new source (another file, or the default input again) starts on a clean window: capture
    // stopped and its last block drawn, then the markers, both readouts, the curve, the picture
    // and the blocks behind it gone.
    void ForgetPicture();
    bool ReadingRecording() const;      // a file is being read
    QString SourceName() const;         // the recording's file name, or the default input's name

    // Ctrl+S: the image as shown with a strip of the readouts, as PNG. Ctrl+E: the pass-by as CSV.
    // Each returns whether the file was written; a failure is reported.
    bool SavePicture(const QString& path);
    QStringList PictureLines() const; // the strip's lines: markers, curve, temperature, file or input, date
    bool ExportPassBy(const QString& path);
    void SavePictureClick(QObject* Sender);
    void ExportPassByClick(QObject* Sender);
    // Ctrl+Shift+S: the sound behind the picture (the blocks of Frames in time order, as captured)
    // as FLAC, or as WAV for a name ending in ".wav".
    bool SaveSound(const QString& path);
    void SaveSoundClick(QObject* Sender);

private:
    void connectUi();
    void showSourceInTitle();

    // The curve's lines over the rows of the picture where its points were heard.
    QList<QPolygon> curveLines(const passby::Result& result) const;
    void drawFoundCurve();
    // The list's contents while a file being read shows its own: the source's, given back where the
    // file cannot be read.
    void holdSourcePasses(const QString& file);
    void giveBackSourcePasses();
    void forgetSourcePasses();
    void showListedCount();
    // The capture's finder: made at the first captured block, finished when the capture stops.
    void feedLiveFinder(double time, std::span<const std::uint8_t> bytes);
    void endLiveFinder();
    void liveFound(std::uint64_t capture, const std::vector<passby::FoundPass>& found,
                   const std::vector<QDateTime>& timesOfDay, double temperature);

    void finishReadings(); // cancels the files being read and waits for their threads

    struct Reading;
    std::vector<std::shared_ptr<Reading>> readings_; // files being read, the newest last
    QString recordingName_;                          // file name of the recording that is the source
    void readingFound(const std::shared_ptr<Reading>& job, const std::vector<passby::FoundPass>& found);
    void readingProgress(const std::shared_ptr<Reading>& job, double done);

    app::PassListWindow* passList_ = nullptr;
    QString listSource_ = QStringLiteral("Standardeingang"); // what the rows are of: the file's path, or the input's name
    std::shared_ptr<const std::vector<std::uint8_t>> listedFile_;   // the file's bytes, while its rows are listed
    bool holding_ = false;                                          // a file being read shows its passes
    std::vector<app::ListedPass> heldPasses_;
    QString heldSource_, heldStatus_;
    std::shared_ptr<const std::vector<std::uint8_t>> heldFile_;
    std::unique_ptr<app::LiveFinder> liveFinder_;                   // the current capture's
    std::vector<std::unique_ptr<app::LiveFinder>> endedFinders_;    // finishing their search
    std::uint64_t capture_ = 0;                                     // the number of the current capture's finder
    bool captureEnded_ = false;                                     // "Stop": no finder until "Run"
};

// The one main window, made and deleted by the program's entry. A global because the window is
// the program's one named instance; the window's own code never reads it, everything it owns is a member.
extern TSpec* Spec;

// True when the screen's horizontal logical resolution is exactly 96 pixels per inch.
bool IsScreen96Dpi();
