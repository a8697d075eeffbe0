// SPDX-License-Identifier: GPL-3.0-or-later
#include "tspec.h"
#include "pass_by.h"

#include "analysis/block_analyser.h"
#include "analysis/conditioning.h"
#include "platform/application.h"
#include "resources/version.h"

#include <QApplication>
#include <QFont>

// The recorder's smallest block memory must hold what the pipeline copies from every block.
static_assert(platform::TLiveRecorder::MinBufferMemory >= sa::BlockBytesRead);

TSpec* Spec = nullptr;

namespace {
constexpr int CurveLabelWidth = 130; // the left panel beside the image, in pixels
}

TSpec::TSpec(QWidget* parent) : platform::TForm(parent), Analyser(std::make_unique<sa::BlockAnalyser>())
{
    // The window font: sans-serif, 11 pixels high; every control inherits it. Set before the
    // controls exist, so that none of them resolves the desktop's font first.
    QFont windowFont(QStringLiteral("Liberation Sans"));
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(11);
    setFont(windowFont);
    // The spin edit's line edit is built without a parent and lays out its text in the
    // application's font before it inherits this one, which loaded a further font file at start.
    // While the controls are built that font is the window's; tool tips and message boxes keep
    // the desktop's.
    const QFont desktopFont = QApplication::font();
    QApplication::setFont(windowFont);
    setupUi(this);
    QApplication::setFont(desktopFont);
    setWindowTitle(QStringLiteral(AURELIX_CAPTION));

    LiveRecorder1 = new platform::TLiveRecorder(this);
    LiveRecorder1->setPCMFormat(platform::TPcmFormat::Mono8Bit44100);
    LiveRecorder1->setBufferLength(2048);
    LiveRecorder1->setBufferCount(1);

    CurveLabel->setWrapWidth(CurveLabelWidth);
    connectUi();
    ScaleToScreen();
    platform::runHandler([this] { FormCreate(this); });
}

TSpec::~TSpec()
{
    // The spin edit reports a finished edit when it loses the focus while the window is torn
    // down; the window's handlers are gone by then.
    TSpinEdit->OnChange = nullptr;
    finishReadings();
    // The finders stop before the window's analyses' context goes.
    liveFinder_.reset();
    endedFinders_.clear();
}

void TSpec::connectUi()
{
    RunButton->OnClick = [this](QObject* sender) { RunButtonClick(sender); };
    Button1->OnClick = [this](QObject* sender) { Button1Click(sender); };
    Button2->OnClick = [this](QObject* sender) { Button2Click(sender); };
    BCheckBox->OnClick = [this](QObject* sender) { BCheckBoxClick(sender); };
    DCheckBox->OnClick = [this](QObject* sender) { DCheckBoxClick(sender); };
    AvrCheckBox->OnClick = [this](QObject* sender) { AvrCheckBoxClick(sender); };
    Image1->OnMouseDown = [this](QObject* sender, platform::TMouseButton button, Qt::KeyboardModifiers shift, int x,
                                 int y) { Image1MouseDown(sender, button, shift, x, y); };
    TSpinEdit->OnChange = [this](QObject*) { PassByCurve(); };
    OnCloseQuery = [this](QObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
    OnDropFiles = [this](QObject* sender, const QList<QByteArray>& files) { FormDropFiles(sender, files); };
    setAcceptDrops(true);
    LiveRecorder1->OnEnd = [this](QObject* sender) { RecordingEnd(sender); };
    AddCommand(QStringLiteral("Aufnahme öffnen …"), QKeySequence(Qt::CTRL | Qt::Key_O), [this](QObject* s) { OpenRecordingClick(s); });
    AddCommand(QStringLiteral("Zurück zum Standardeingang"), QKeySequence(Qt::CTRL | Qt::Key_L),
               [this](QObject* s) { UseDefaultInput(s); });
    AddCommand(QStringLiteral("Bild speichern …"), QKeySequence(Qt::CTRL | Qt::Key_S), [this](QObject* s) { SavePictureClick(s); });
    AddCommand(QStringLiteral("Vorbeifahrt als CSV exportieren …"), QKeySequence(Qt::CTRL | Qt::Key_E),
               [this](QObject* s) { ExportPassByClick(s); });
    AddCommand(QStringLiteral("Ton speichern …"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
               [this](QObject* s) { SaveSoundClick(s); });
    AddCommand(QStringLiteral("Vorbeifahrten anzeigen"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
               [this](QObject* s) { ShowPassList(s); });
    AddCommand(QStringLiteral("Vorbeifahrten als CSV speichern …"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
               [this](QObject* s) { SavePassListClick(s); });
    LiveRecorder1->OnData = [this](QObject* sender, const void* buffer, std::uint32_t size, bool& freeIt) {
        LiveRecorder1Data(sender, buffer, size, freeIt);
    };
}
