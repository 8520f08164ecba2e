/*
 * Builds a row of a label, the track list and the Keep all box, and keeps its visibility in step
 * with the list. UpdateShown runs after each change: it hides the whole row when the list holds
 * fewer than two tracks, and hides the box outside copy mode. AudioTrack and AllAudio read the
 * same count, so a hidden row reports -1 and false.
 */
#include "app/TrackChooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

TTrackChooser::TTrackChooser(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TrackChooser"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Sound:"), this);
    cbAudioTrack = new QComboBox(this);
    cbAudioTrack->setObjectName(QStringLiteral("cbAudioTrack"));
    cbAudioTrack->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cbAudioTrack->setToolTip(QStringLiteral("The movie's sound track the clip and playback use"));
    label->setBuddy(cbAudioTrack);
    cbAllAudio = new QCheckBox(QStringLiteral("Keep all"), this);
    cbAllAudio->setObjectName(QStringLiteral("cbAllAudio"));
    cbAllAudio->setToolTip(QStringLiteral("The copy keeps all the movie's sound tracks, the chosen one first"));
    row->addWidget(label);
    row->addWidget(cbAudioTrack);
    row->addWidget(cbAllAudio);
    // The list is still empty here, so the row starts hidden.
    UpdateShown();
}

void TTrackChooser::SetTracks(const std::vector<media::TTrackInfo>& tracks) {
    cbAudioTrack->clear();
    int chosen = 0;
    for (const auto& t : tracks) {
        cbAudioTrack->addItem(QString::fromStdString(media::TrackLabel(t)));
        // The first default track with a Number above 0 is chosen, and only when the first track
        // is not itself default; its Number is then used as the list index. E.g. tracks 0, 1, 2
        // with 2 default select index 2.
        if (t.Default && chosen == 0 && t.Number > 0 && !tracks.front().Default) chosen = t.Number;
    }
    cbAudioTrack->setCurrentIndex(tracks.empty() ? -1 : chosen);
    cbAllAudio->setChecked(false);
    UpdateShown();
}

void TTrackChooser::SetCopyMode(bool copy) {
    FCopy = copy;
    UpdateShown();
}

int TTrackChooser::AudioTrack() const { return cbAudioTrack->count() > 1 ? cbAudioTrack->currentIndex() : -1; }

bool TTrackChooser::AllAudio() const { return FCopy && cbAudioTrack->count() > 1 && cbAllAudio->isChecked(); }

void TTrackChooser::UpdateShown() {
    const bool several = cbAudioTrack->count() > 1;
    setVisible(several);
    cbAllAudio->setVisible(several && FCopy);
}
