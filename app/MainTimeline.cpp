// The main window's timeline: placed under the track bar, following its
// position and range, moving the position when clicked, and its two parts
// switched on and off from its context menu, the waveform mixed or a lane
// per channel (the choices are stored).
#include "app/Main.h"
#include "app/TimelineView.h"
#include "app/TrackBar.h"
#include "common/MyCommonParams.h"
#include "media/Timeline.h"

#include <QAction>
#include <QVBoxLayout>

namespace {
// Section of the settings store that holds the timeline's three choices: Filmstrip and Waveform
// are on by default, WaveformStacked is off.
const QString kTimelineSection = QStringLiteral("Timeline");
}  // namespace

// Needs tbPosition already placed, inside its own container, in the central widget's vertical
// layout.
void TMainForm::CreateTimeline() {
    auto* column = qobject_cast<QVBoxLayout*>(centralWidget()->layout());
    tlView = new TTimelineView(centralWidget());
    tlView->SetTrackBar(tbPosition);
    // The view goes right under the track bar's container: a container at index 2 puts the view at
    // index 3.
    column->insertWidget(column->indexOf(tbPosition->parentWidget()) + 1, tlView);

    connect(tbPosition, &QSlider::valueChanged, tlView, &TTimelineView::SetPosition);
    connect(tbPosition, &TTrackBar::SelectionChanged, tlView, &TTimelineView::SetSelection);
    // A click on the timeline is ignored while the track bar is disabled; otherwise the bar moves,
    // and its valueChanged brings the view along.
    connect(tlView, &TTimelineView::PositionRequested, this, [this](int frame) {
        if (tbPosition->isEnabled()) tbPosition->SetPosition(frame);
    });

    auto* strip = new QAction(tr("Show the filmstrip"), tlView);
    strip->setObjectName(QStringLiteral("actTimelineStrip"));
    strip->setCheckable(true);
    auto* wave = new QAction(tr("Show the waveform"), tlView);
    wave->setObjectName(QStringLiteral("actTimelineWave"));
    wave->setCheckable(true);
    // Without a settings store both parts are shown and no choice is ever written.
    if (SettingsStore) {
        strip->setChecked(SettingsStore->ReadBool(kTimelineSection, QStringLiteral("Filmstrip"), true));
        wave->setChecked(SettingsStore->ReadBool(kTimelineSection, QStringLiteral("Waveform"), true));
    } else {
        strip->setChecked(true);
        wave->setChecked(true);
    }
    // The checks are set before the toggled handlers are connected, so the view is told here, and
    // reading the stored values writes nothing back.
    tlView->SetFilmstripShown(strip->isChecked());
    tlView->SetWaveformShown(wave->isChecked());
    connect(strip, &QAction::toggled, this, [this](bool on) {
        tlView->SetFilmstripShown(on);
        if (SettingsStore) SettingsStore->WriteBool(kTimelineSection, QStringLiteral("Filmstrip"), on);
    });
    connect(wave, &QAction::toggled, this, [this](bool on) {
        tlView->SetWaveformShown(on);
        if (SettingsStore) SettingsStore->WriteBool(kTimelineSection, QStringLiteral("Waveform"), on);
    });
    auto* stacked = new QAction(tr("Show each sound channel apart"), tlView);
    stacked->setObjectName(QStringLiteral("actTimelineStacked"));
    stacked->setCheckable(true);
    // Stacked lanes stay off unless the store says otherwise.
    stacked->setChecked(SettingsStore &&
                        SettingsStore->ReadBool(kTimelineSection, QStringLiteral("WaveformStacked"), false));
    tlView->SetWaveformStacked(stacked->isChecked());
    connect(stacked, &QAction::toggled, this, [this](bool on) {
        tlView->SetWaveformStacked(on);
        if (SettingsStore) SettingsStore->WriteBool(kTimelineSection, QStringLiteral("WaveformStacked"), on);
    });
    tlView->addAction(strip);
    tlView->addAction(wave);
    tlView->addAction(stacked);
    // The three checkable actions make up the view's right-click menu; each toggle applies the
    // choice and stores it.
    tlView->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TMainForm::TimelineMovieOpened() {
    // The view reads the new movie with its cache in the shared default timeline folder.
    tlView->OpenMovie(MovieInfo.FileName, MovieInfo.FrameCount, MovieInfo.FrameRate,
                      QString::fromStdString(media::TTimelineCache::DefaultFolder()));
    // The bar's range and position were set before the view had this movie, so they are handed
    // over again now.
    tlView->SetSelection(tbPosition->SelStart(), tbPosition->SelEnd());
    tlView->SetPosition(tbPosition->Position());
}
