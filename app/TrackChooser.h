// The sound track list by the Format row: which of the open movie's audio
// tracks the clip and playback use, and, in the same-as-source mode, whether
// the copy keeps all of them. Shown only for a movie with two or more audio
// tracks; a movie with one track or none hides it (and the choice is -1, the
// first track, as before). The choice belongs to the open movie: opening
// another one starts again from its first (or default) track.
#pragma once

#include "media/MovieReader.h"

#include <QWidget>
#include <vector>

class QCheckBox;
class QComboBox;

class TTrackChooser : public QWidget {
public:
    explicit TTrackChooser(QWidget* parent);

    // The open movie's audio tracks (TMovieReader::Tracks); empty: none open.
    void SetTracks(const std::vector<media::TTrackInfo>& tracks);
    // The same-as-source mode is chosen: the "keep all" box shows.
    void SetCopyMode(bool copy);

    // The chosen track's number (from 0); -1 when the list is hidden.
    int AudioTrack() const;
    // "Keep all" is ticked and applies (same-as-source mode, two or more tracks).
    bool AllAudio() const;

    QComboBox* cbAudioTrack = nullptr;
    QCheckBox* cbAllAudio = nullptr;

private:
    void UpdateShown();
    bool FCopy = false;
};
