/*
 * Plays the open movie in the main window and runs the Play menu, the status-bar volume and the
 * range label. MovieOpened builds a media::TPlayer under a fresh id and hands the previous one to
 * FFinisher. The player's frame and state callbacks are queued onto this object's thread into
 * FrameArrived and StateArrived, which drop anything carrying an older id. Commands set FPlaying,
 * FSpeed and FPlayerPosition before calling the player. FrameArrived moves the track bar to the
 * player's frame with FMovingBar raised, so the bar's own handler does not take it for a user
 * move. UpdatePictureSize tells the player the size to render at.
 */
#include "app/Playback.h"
#include "app/TrackChooser.h"

#include "app/Main.h"
#include "app/TrackBar.h"
#include "common/MyCommonParams.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace {
const QString kPlayback = QStringLiteral("Playback");

// QImage wraps the RGB buffer without copying it (3 bytes a pixel, rows Width*3 bytes apart), so
// copy() takes a deep copy first and the pixmap no longer depends on p once this returns.
QPixmap ToPixmap(const media::TRgbPicture& p) {
    const QImage image(p.Rgb.data(), p.Width, p.Height, p.Width * 3, QImage::Format_RGB888);
    return QPixmap::fromImage(image.copy());
}
}  // namespace

TPlayback::TPlayback(TMainForm& form) : QObject(&form), F(form) {
    setObjectName(QStringLiteral("Playback"));
    CreateActions();
    // The three filters feed eventFilter: double-clicks on the preview, resizes of the background
    // panel and presses on the track bar.
    F.imPreview->installEventFilter(this);
    F.pBackground1->installEventFilter(this);
    F.tbPosition->installEventFilter(this);
    // A move made by FrameArrived (FMovingBar) is ignored. A user move while paused is remembered,
    // so a late exact frame does not pull the bar back. FollowBar seeks only while playing.
    connect(F.tbPosition, &QSlider::valueChanged, this, [this] {
        if (FMovingBar) return;
        if (!FPlaying) FBarMovedWhilePaused = true;
        FollowBar();
    });
    connect(F.tbPosition, &TTrackBar::SelectionChanged, this, [this] { UpdateRangeText(); });
    UpdateRangeText();
}

TPlayback::~TPlayback() {
    FPlayer.reset();
    FFinisher.reset();  // no player's event comes after this
    // The full-screen label is made without a parent, so the form never deletes it; the QPointer
    // turns null if it was destroyed elsewhere, and this check relies on that.
    if (FFullView) {
        // No events of the picture being destroyed come here.
        FFullView->removeEventFilter(this);
        delete FFullView.data();
    }
}

void TPlayback::CreateActions() {
    // Before Help, which stays the last menu.
    Menu = new QMenu(QStringLiteral("&Play"), F.menuBar());
    F.menuBar()->insertMenu(F.Help1->menuAction(), Menu);
    Menu->setObjectName(QStringLiteral("PlayMenu"));
    // Helper for the plain actions: each gets a name, a key and the application-wide context, so
    // its key also works while the full-screen label, a separate window, is active.
    auto add = [this](const char* name, const QString& text, const QKeySequence& key, void (TPlayback::*slot)()) {
        QAction* a = Menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        a->setShortcutContext(Qt::ApplicationShortcut);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    actPlayPause = add("actPlayPause", QStringLiteral("Play / pause"), QKeySequence(Qt::Key_Space), &TPlayback::PlayPause);
    actPause = add("actPause", QStringLiteral("Pause"), QKeySequence(Qt::Key_K), &TPlayback::Pause);
    actForward = add("actForward", QStringLiteral("Play forward (again: faster)"), QKeySequence(Qt::Key_L), &TPlayback::Forward);
    actBackward = add("actBackward", QStringLiteral("Play backward (again: faster)"), QKeySequence(Qt::Key_J), &TPlayback::Backward);
    Menu->addSeparator();
    // The second and key-frame steps pass an argument through a lambda, so they are built by hand
    // rather than through add; the loop at the end still gives them the application-wide context.
    actBackSecond = Menu->addAction(QStringLiteral("Back one second"));
    actBackSecond->setObjectName(QStringLiteral("actBackSecond"));
    actBackSecond->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Left));
    connect(actBackSecond, &QAction::triggered, this, [this] { StepSeconds(-1); });
    actForwardSecond = Menu->addAction(QStringLiteral("Forward one second"));
    actForwardSecond->setObjectName(QStringLiteral("actForwardSecond"));
    actForwardSecond->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Right));
    connect(actForwardSecond, &QAction::triggered, this, [this] { StepSeconds(1); });
    actPrevKey = Menu->addAction(QStringLiteral("Previous key frame"));
    actPrevKey->setObjectName(QStringLiteral("actPrevKey"));
    actPrevKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
    connect(actPrevKey, &QAction::triggered, this, [this] { StepKeyFrame(-1); });
    actNextKey = Menu->addAction(QStringLiteral("Next key frame"));
    actNextKey->setObjectName(QStringLiteral("actNextKey"));
    actNextKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
    connect(actNextKey, &QAction::triggered, this, [this] { StepKeyFrame(1); });
    Menu->addSeparator();
    actPlayRange = add("actPlayRange", QStringLiteral("Play the marked range"), QKeySequence(Qt::Key_P), &TPlayback::PlayRange);
    // Loop has no slot of its own; its toggled handler, connected below, passes the state to the
    // player and the settings.
    actLoop = Menu->addAction(QStringLiteral("Loop the marked range"));
    actLoop->setObjectName(QStringLiteral("actLoop"));
    actLoop->setCheckable(true);
    Menu->addSeparator();
    actMute = Menu->addAction(QStringLiteral("Mute"));
    actMute->setObjectName(QStringLiteral("actMute"));
    actMute->setCheckable(true);
    actMute->setShortcut(QKeySequence(Qt::Key_M));
    actFullScreen = add("actFullScreen", QStringLiteral("Full screen"), QKeySequence(Qt::Key_F11), &TPlayback::ToggleFullScreen);
    // Esc is kept out of the menu and added to the form, and it stays disabled until full screen
    // is entered, so the key is left to the rest of the window otherwise.
    actLeaveFullScreen = new QAction(QStringLiteral("Leave full screen"), this);
    actLeaveFullScreen->setObjectName(QStringLiteral("actLeaveFullScreen"));
    actLeaveFullScreen->setShortcut(QKeySequence(Qt::Key_Escape));
    actLeaveFullScreen->setShortcutContext(Qt::ApplicationShortcut);
    actLeaveFullScreen->setEnabled(false);
    connect(actLeaveFullScreen, &QAction::triggered, this, &TPlayback::LeaveFullScreen);
    F.addAction(actLeaveFullScreen);
    // This also covers the actions that were added without add.
    for (QAction* a : Menu->actions()) a->setShortcutContext(Qt::ApplicationShortcut);

    sbMute = new QToolButton(F.SB1);
    sbMute->setObjectName(QStringLiteral("sbMute"));
    sbMute->setDefaultAction(actMute);
    sbMute->setFocusPolicy(Qt::NoFocus);
    sldVolume = new QSlider(Qt::Horizontal, F.SB1);
    sldVolume->setObjectName(QStringLiteral("sldVolume"));
    sldVolume->setRange(0, 100);
    sldVolume->setFixedWidth(90);
    sldVolume->setFocusPolicy(Qt::NoFocus);
    sldVolume->setToolTip(QStringLiteral("Volume"));
    lbRange = new QLabel(F.SB1);
    lbRange->setObjectName(QStringLiteral("lbRange"));
    // The range takes what the position and duration panels leave (they
    // never shrink for it); its whole text is also its tooltip.
    lbRange->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Stretch 1 gives the label whatever room the other permanent widgets leave.
    F.SB1->addPermanentWidget(lbRange, 1);
    // A passing message (why the movie plays silently) gets the room the range had.
    connect(F.SB1, &QStatusBar::messageChanged, lbRange, [this](const QString& message) {
        lbRange->setVisible(message.isEmpty());
    });
    F.SB1->addPermanentWidget(sbMute);
    F.SB1->addPermanentWidget(sldVolume);
    // The stored values are loaded before the change handlers are connected below, so loading them
    // neither calls VolumeChanged nor writes them straight back; a stored volume of 150 is clamped
    // to 100.
    if (SettingsStore) {
        sldVolume->setValue(std::clamp(SettingsStore->ReadInteger(kPlayback, QStringLiteral("Volume"), 100), 0, 100));
        actMute->setChecked(SettingsStore->ReadBool(kPlayback, QStringLiteral("Mute"), false));
        actLoop->setChecked(SettingsStore->ReadBool(kPlayback, QStringLiteral("Loop range"), false));
    } else {
        // Without a settings store, volume starts full and mute and loop stay unchecked.
        sldVolume->setValue(100);
    }
    connect(sldVolume, &QSlider::valueChanged, this, [this] { VolumeChanged(); });
    connect(actMute, &QAction::toggled, this, [this] { VolumeChanged(); });
    // The new state reaches the current player at once; MovieOpened gives it to every later
    // player.
    connect(actLoop, &QAction::toggled, this, [this](bool on) {
        if (FPlayer) FPlayer->SetLoop(on);
        if (SettingsStore) SettingsStore->WriteBool(kPlayback, QStringLiteral("Loop range"), on);
    });
}

// The slider's 0..100 maps to the player's 0.0..1.0 (35 gives 0.35). Mute is sent separately, so
// unmuting brings back the slider's level. Settings are written even with no movie open.
void TPlayback::VolumeChanged() {
    if (FPlayer) {
        FPlayer->SetVolume(sldVolume->value() / 100.0);
        FPlayer->SetMuted(actMute->isChecked());
    }
    if (SettingsStore) {
        SettingsStore->WriteInteger(kPlayback, QStringLiteral("Volume"), sldVolume->value());
        SettingsStore->WriteBool(kPlayback, QStringLiteral("Mute"), actMute->isChecked());
    }
}

void TPlayback::MovieOpened() {
    FFinisher->Retire(std::move(FPlayer));  // its late events carry its id and are dropped
    // The new player starts paused at frame 0 with speed 1, and no bar move is pending.
    FPlaying = false;
    FSpeed = 1;
    FPlayerPosition = 0;
    FBarMovedWhilePaused = false;
    // FPlayerId starts at 0 and is incremented first, so ids start at 1; each callback captures
    // its own id by value.
    const uint64_t id = ++FPlayerId;
    media::TPlayerEvents events;
    // Called on the player's threads: everything goes to the window's thread.
    events.Frame = [this, id](const media::TPlayedFrame& f) {
        // The frame is captured by value into the queued lambda, and the queued connection makes
        // FrameArrived run on this object's thread.
        QMetaObject::invokeMethod(this, [this, id, f] { FrameArrived(id, f); }, Qt::QueuedConnection);
    };
    events.State = [this, id](const media::TPlayerState& s) {
        QMetaObject::invokeMethod(this, [this, id, s] { StateArrived(id, s); }, Qt::QueuedConnection);
    };
    media::TPlayerOptions options;
    options.AudioTrack = F.TrackChooser->AudioTrack();  // the sound track chosen for the movie
    FPlayer = std::make_unique<media::TPlayer>(QFile::encodeName(F.odMovie.FileName).toStdString(), std::move(events),
                                               options);
    // The new player takes the current volume, mute and loop. UpdatePictureSize returns early
    // without a player, so it has to follow the construction.
    FPlayer->SetVolume(sldVolume->value() / 100.0);
    FPlayer->SetMuted(actMute->isChecked());
    FPlayer->SetLoop(actLoop->isChecked());
    UpdatePictureSize();
    UpdateRangeText();
}

void TPlayback::Stop() {
    // Unlike Pause, FPlaying and FBarMovedWhilePaused are not touched here; FPlaying is left for
    // StateArrived to change.
    if (FPlayer && FPlaying) FPlayer->Pause();
}

bool TPlayback::FullScreen() const { return FFullView && FFullView->isVisible(); }

void TPlayback::UpdatePictureSize() {
    if (!FPlayer) return;
    if (FullScreen()) {
        const QSize area = FFullView->size();
        // Sizes are capped at 65535 so the uint16_t casts cannot wrap.
        const TPreviewSize s = ::FitPreviewSize(uint16_t(std::min(area.width(), 65535)), uint16_t(std::min(area.height(), 65535)),
                                                F.MovieInfo.FrameWidth, F.MovieInfo.FrameHeight);
        // Full screen fills the screen on the tight side, enlarged where the movie is smaller.
        const double scale = std::min(double(area.width()) / std::max(1, F.MovieInfo.FrameWidth),
                                      double(area.height()) / std::max(1, F.MovieInfo.FrameHeight));
        // Each side is the larger of FitPreviewSize's result and the movie scaled by the tighter
        // ratio, made even by clearing the low bit. If FitPreviewSize gives no more, a 1366x768
        // screen and a 1280x720 movie give scale min(1.067, 1.0667) = 1.0667, then 1365 becomes
        // 1364, and 768 stays 768.
        const int w = std::max<int>(s.Width, int(std::lround(F.MovieInfo.FrameWidth * scale))) & ~1;
        const int h = std::max<int>(s.Height, int(std::lround(F.MovieInfo.FrameHeight * scale))) & ~1;
        FPlayer->SetPictureSize(w, h);
        return;
    }
    // In the window, the panel's size goes through the form's own FitPreviewSize.
    const TPreviewSize s = F.FitPreviewSize(uint16_t(std::min(F.pBackground1->width(), 65535)),
                                            uint16_t(std::min(F.pBackground1->height(), 65535)));
    FPlayer->SetPictureSize(s.Width, s.Height);
}

void TPlayback::FollowBar() {
    if (!FPlayer) return;
    // While paused, the player is left where it is and the preview's own path shows the bar's
    // frame.
    if (F.tbPosition->Position() != FPlayerPosition && FPlaying) {
        FPlayerPosition = F.tbPosition->Position();
        FPlayer->Seek(FPlayerPosition);
    }
}

void TPlayback::Play(int speed) {
    // This does nothing with no player, with a job running (JobState not Idle) or with a frame
    // rate of 0. If the bar has moved since the player's last frame, it seeks first, so playing
    // starts where the bar is.
    if (!FPlayer || F.JobState() != TJobState::Idle || F.MovieInfo.FrameRate == 0) return;
    UpdatePictureSize();
    if (F.tbPosition->Position() != FPlayerPosition) {
        FPlayerPosition = F.tbPosition->Position();
        FPlayer->Seek(FPlayerPosition);
    }
    FSpeed = speed;
    FPlaying = true;
    FBarMovedWhilePaused = false;
    FPlayer->Play(speed);
}

void TPlayback::PlayPause() {
    if (FPlaying) Pause();
    else Play(1);
}

void TPlayback::Pause() {
    if (!FPlayer) return;
    FPlaying = false;
    FBarMovedWhilePaused = false;
    FPlayer->Pause();
}

void TPlayback::Forward() {
    // Pressing L while already playing forward doubles the speed up to 4 (1, 2, 4, 4). When paused
    // or playing backward, it starts at 1. Backward mirrors this with -1, -2 and -4.
    Play(FPlaying && FSpeed > 0 ? std::min(FSpeed * 2, 4) : 1);
}

void TPlayback::Backward() {
    Play(FPlaying && FSpeed < 0 ? std::max(FSpeed * 2, -4) : -1);
}

void TPlayback::StepSeconds(int seconds) {
    if (F.MovieInfo.FrameRate <= 0) return;
    // One second is the frame rate rounded, at least one frame (29.97 gives 30, 0.4 gives 1). The
    // new position is clamped to 0..maximum, and only the bar is moved here.
    const int step = std::max(1, int(std::lround(F.MovieInfo.FrameRate)));
    F.tbPosition->SetPosition(std::clamp(F.tbPosition->Position() + seconds * step, 0, F.tbPosition->maximum()));
}

void TPlayback::StepKeyFrame(int direction) {
    if (!FPlayer) return;
    // This is cleared so the frame the player sends back is shown and moves the bar, even when
    // paused.
    FBarMovedWhilePaused = false;
    FPlayer->StepKeyFrame(direction, F.tbPosition->Position());  // the player's frame comes back and moves the bar
}

void TPlayback::PlayRange() {
    if (!FPlayer || F.JobState() != TJobState::Idle) return;
    // SelEnd is one past the last frame (UpdateRangeText shows end - 1 as the last), so an empty
    // or reversed selection does nothing.
    const int first = F.tbPosition->SelStart(), end = F.tbPosition->SelEnd();
    if (end <= first) return;
    UpdatePictureSize();
    FSpeed = 1;
    FPlaying = true;
    // The player starts at first, so later comparisons with the bar are made against that frame.
    FPlayerPosition = first;
    FBarMovedWhilePaused = false;
    FPlayer->PlayRange(first, end, actLoop->isChecked());
}

void TPlayback::ToggleFullScreen() {
    if (FullScreen()) {
        LeaveFullScreen();
        return;
    }
    if (!FFullView) {
        // It is made on first use without a parent, so it is its own top-level window. With
        // WA_DeleteOnClose off, closing only hides it and the same label is used next time; the
        // filter catches its double-clicks and keys.
        FFullView = new QLabel();
        FFullView->setObjectName(QStringLiteral("FullView"));
        FFullView->setAlignment(Qt::AlignCenter);
        FFullView->setStyleSheet(QStringLiteral("background: black"));
        FFullView->setAttribute(Qt::WA_DeleteOnClose, false);
        FFullView->installEventFilter(this);
    }
    // The label covers the screen the form is on.
    if (QScreen* s = F.screen()) FFullView->setGeometry(s->geometry());
    // The current preview picture is shown until the first frame at the new size arrives.
    if (!F.imPreview->pixmap().isNull()) FFullView->setPixmap(F.imPreview->pixmap());
    FFullView->showFullScreen();
    actLeaveFullScreen->setEnabled(true);
    UpdatePictureSize();
    if (!FPlaying && FPlayer) FPlayer->Seek(F.tbPosition->Position());  // the exact frame at the new size
}

void TPlayback::LeaveFullScreen() {
    if (!FullScreen()) return;
    FFullView->hide();
    actLeaveFullScreen->setEnabled(false);
    // After hide, FullScreen() is false, so the size goes back to the background panel's, and
    // activateWindow returns focus to the main window.
    UpdatePictureSize();
    F.activateWindow();
}

void TPlayback::FrameArrived(uint64_t player, const media::TPlayedFrame& f) {
    // Frames of a retired player, or with a negative number, are dropped.
    if (player != FPlayerId || f.Frame < 0) return;
    // This is set before the paused early return, so FollowBar always compares the bar with the
    // frame the player is really on.
    FPlayerPosition = int(f.Frame);
    // Paused, and the user has moved the bar since: the preview's own path shows that frame.
    if (!FPlaying && FBarMovedWhilePaused) return;
    if (f.Picture && !f.Picture->Empty()) {
        const QPixmap pixmap = ToPixmap(*f.Picture);
        if (FullScreen()) FFullView->setPixmap(pixmap);
        else F.imPreview->setPixmap(pixmap);
    }
    // An exact frame while paused moves the bar with its signals on, so other listeners react,
    // while FMovingBar keeps this object's own handler from marking a user move or seeking. While
    // playing, the signals are blocked so nothing else reacts to each frame, and an explicit
    // update() repaints the bar.
    if (f.Exact && !FPlaying) {
        // Paused: the bar goes to the frame and the preview's own path takes
        // over (the exact frame kept for captures), unless the user has moved
        // the bar since.
        FMovingBar = true;
        F.tbPosition->SetPosition(int(f.Frame));
        FMovingBar = false;
    } else if (F.tbPosition->Position() != f.Frame) {
        FMovingBar = true;
        {
            const QSignalBlocker block(F.tbPosition);
            F.tbPosition->SetPosition(int(f.Frame));
        }
        F.tbPosition->update();
        FMovingBar = false;
    }
    F.ShowPositionText(int(f.Frame));
    emit FrameShown(int(f.Frame), f.Exact);
}

void TPlayback::StateArrived(uint64_t player, const media::TPlayerState& s) {
    if (player != FPlayerId) return;
    // An error takes precedence over the sound note, and each stays 8 s. The note is shown only
    // for an open movie that has audio.
    if (!s.Error.empty()) F.SB1->showMessage(QString::fromStdString(s.Error), 8000);
    else if (s.Open && !s.SoundNote.empty() && F.MovieInfo.HasAudio) F.SB1->showMessage(QString::fromStdString(s.SoundNote), 8000);
    FPlaying = s.Playing;
    // Speed is taken only from playing states, so Speed() keeps the last playing speed while
    // paused.
    if (s.Playing) FSpeed = s.Speed;
    emit StateChanged(FPlaying, FSpeed);
}

void TPlayback::UpdateRangeText() {
    // The selection runs from first up to, but not including, end.
    const int first = F.tbPosition->SelStart(), end = F.tbPosition->SelEnd();
    if (F.MovieInfo.FrameRate <= 0 || end <= first) {
        lbRange->setText(QStringLiteral("Range: none"));
        return;
    }
    const auto& times = F.MovieInfo.FrameTimes;
    // With frame times, an index out of range, such as end equal to the frame count, maps to the
    // stream length; without them, a time is n / FrameRate. At 25 fps, 50..100 reads as 50 frames
    // with length timeOf(100) - timeOf(50) = 4 - 2 = 2 s, which includes the last frame's full
    // duration.
    auto timeOf = [&](int n) {
        if (!times.empty()) return n >= 0 && size_t(n) < times.size() ? times[size_t(n)] : F.MovieInfo.StreamLength;
        return n / F.MovieInfo.FrameRate;
    };
    lbRange->setText(QStringLiteral("Range: %1 to %2, %3 frames (%4)")
                         .arg(TimecodeText(timeOf(first)), TimecodeText(timeOf(end - 1)))
                         .arg(end - first)
                         .arg(TimecodeText(timeOf(end) - timeOf(first))));
    lbRange->setToolTip(lbRange->text() +
                        QStringLiteral("\nFrames %1 to %2 (the last frame kept)").arg(first).arg(end - 1));
}

bool TPlayback::eventFilter(QObject* watched, QEvent* event) {
    // The double-click is consumed, so the preview does not also handle it.
    if ((watched == F.imPreview || watched == FFullView.data()) && event->type() == QEvent::MouseButtonDblClick) {
        ToggleFullScreen();
        return true;
    }
    // The resize is not consumed; the panel still lays itself out.
    if (watched == F.pBackground1 && event->type() == QEvent::Resize) UpdatePictureSize();
    if (watched == FFullView.data() && event->type() == QEvent::KeyPress) {
        // Keys pressed on the full-screen picture act as on the window.
        QApplication::sendEvent(&F, event);
        return true;
    }
    if (watched == F.tbPosition && event->type() == QEvent::MouseButtonPress) {
        // A click beside the handle jumps there (instead of a page step), and the handle follows the drag.
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton && F.tbPosition->isEnabled()) {
            QStyleOptionSlider opt;
            opt.initFrom(F.tbPosition);
            opt.orientation = F.tbPosition->orientation();
            opt.minimum = F.tbPosition->minimum();
            opt.maximum = F.tbPosition->maximum();
            opt.sliderPosition = F.tbPosition->value();
            const QRect handle = F.tbPosition->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, F.tbPosition);
            if (!handle.contains(e->position().toPoint())) {
                // The handle's centre lands on the click. With width 500 and a handle of 20, span
                // is 480; a click at 250 gives x 240, half of the span, so the value is halfway
                // between minimum and maximum. max(1, span) guards a bar no wider than its handle.
                const int span = F.tbPosition->width() - handle.width();
                const int x = int(e->position().x()) - handle.width() / 2;
                F.tbPosition->SetPosition(QStyle::sliderValueFromPosition(F.tbPosition->minimum(), F.tbPosition->maximum(),
                                                                          x, std::max(1, span)));
            }
        }
    }
    // The press is never consumed, so the slider itself still gets it, with the handle now under
    // the pointer.
    return QObject::eventFilter(watched, event);
}
