// The player over the one decode path (media/FrameDecoder), the movie's
// frame clock (media/FrameClock), the one scaler (media/Scaler) and the sound
// device (media/SoundOut); media/PlayerImpl.h says how its parts divide the
// work. Here: the commands and the player thread's loop, which takes the
// newest wishes and plays, pauses or shows the exact frame.
#include "media/PlayerImpl.h"

#include <algorithm>
#include <cmath>

namespace media {

using namespace player;

// The state is copied under the lock, and the State event runs outside it with that copy, so the
// callback can call State() or a command without blocking on Lock. The position reported is never
// negative.
void TPlayer::TImpl::Publish(bool playing, int speed) {
    TPlayerState copy;
    {
        std::lock_guard<std::mutex> g(Lock);
        St.Playing = playing;
        St.Speed = speed;
        St.Position = std::max<int64_t>(0, CurFrame);
        St.Shown = Shown;
        St.Dropped = Dropped;
        copy = St;
    }
    Changed.notify_all();
    if (Events.State) Events.State(copy);
}

// If the open fails, the thread marks every command so far as handled and then only waits for
// Quit, so the destructor's join still returns.
void TPlayer::TImpl::Main() {
    // This thread opens the sound device: SDL's state for it goes with it.
    struct TSoundThread {
        // The destructor runs on every way out of Main, including the early return after a failed
        // open.
        ~TSoundThread() { TSoundOut::ThreadEnds(); }
    } soundThread;
    Open();
    if (!St.Open) {
        std::unique_lock<std::mutex> g(Lock);
        Handled = Gen;
        Changed.notify_all();
        Wake.wait(g, [&] { return Quit; });
        return;
    }
    CurFrame = 0;
    uint64_t done = 0;
    for (;;) {
        uint64_t gen;
        bool playing;
        int speed;
        int64_t seek, rangeFirst, rangeEnd;
        int keyStep;
        bool loop;
        {
            std::unique_lock<std::mutex> g(Lock);
            // Handled tells WaitStopped that the generation taken on the last pass is finished.
            Handled = done;
            Changed.notify_all();
            Wake.wait(g, [&] { return Quit || Gen != Handled; });
            if (Quit) break;
            // Commands that arrive between passes collapse into one: only the newest generation
            // and wishes are seen. WantSeek and WantKeyStep are one-shot and reset here, while
            // play, speed, range and loop persist.
            gen = done = Gen;
            playing = WantPlaying;
            speed = WantSpeed;
            seek = WantSeek;
            WantSeek = -1;
            keyStep = WantKeyStep;
            WantKeyStep = 0;
            rangeFirst = RangeFirst;
            rangeEnd = RangeEnd;
            loop = Loop;
        }
        // Outside the lock: the first step lists the key frames, and commands must not wait for that.
        if (keyStep != 0) seek = KeyFrameFrom(seek >= 0 ? std::min(seek, FrameCount - 1) : CurFrame, keyStep);
        // A play forward at 1x from the frame paused on keeps the sound decoded ahead there.
        if (!(playing && speed == 1 && keyStep == 0 && (seek < 0 || seek == CurFrame))) StopSound();
        // An exception from decoding ends playback and is published as a paused state with
        // St.Error set.
        try {
            if (seek >= 0) CurFrame = std::clamp<int64_t>(seek, 0, FrameCount - 1);
            // When paused, the exact frame is shown and published first. The sound is then decoded
            // ahead, so a 1x play from here can keep it.
            if (!playing) {
                ShowExact(CurFrame);
                Publish(false, speed);
                PrerollSound();
            } else {
                TEnd end = TEnd::Again;
                while (end == TEnd::Again) {
                    // Play sets both range ends to -1, so a plain play is never ranged.
                    const bool ranged = rangeEnd > rangeFirst && rangeFirst >= 0;
                    if (speed > 0) {
                        const int64_t stop = ranged ? rangeEnd : FrameCount;
                        // A forward play that starts on the last frame of its stop, or before a
                        // range, restarts at the range's first frame or at 0. For example, with
                        // FrameCount 100 and CurFrame 99, play starts at 0.
                        if (CurFrame >= stop - 1 || (ranged && CurFrame < rangeFirst)) CurFrame = ranged ? rangeFirst : 0;
                        if (!PositionAt(CurFrame)) break;
                        // Again means a looped range has reached its end. The loop then repeats
                        // from rangeFirst under the same generation.
                        end = PlayForward(gen, speed, stop, ranged && loop);
                        StopSound();
                        if (end == TEnd::Again) CurFrame = rangeFirst;
                    } else {
                        end = PlayBackward(gen, speed, ranged ? rangeFirst : 0);
                    }
                }
                // Playback ended on its own. WantPlaying is cleared only if no newer command came
                // (Gen == gen), so a command given meanwhile is not overridden.
                if (end != TEnd::Interrupted) {
                    {
                        std::lock_guard<std::mutex> g(Lock);
                        if (Gen == gen) WantPlaying = false;
                    }
                    // After a ranged forward play, the position stays inside the range, at most on
                    // rangeEnd - 1.
                    if (ranged(rangeFirst, rangeEnd) && speed > 0) CurFrame = std::min(CurFrame, rangeEnd - 1);
                    ShowExact(CurFrame);
                    Publish(false, speed);
                    PrerollSound();
                } else {
                    // Interrupted means a newer command arrived. Only when that command paused is
                    // the exact frame shown here; otherwise the next pass takes the new wishes.
                    bool stillPlaying;
                    {
                        std::lock_guard<std::mutex> g(Lock);
                        stillPlaying = WantPlaying;
                    }
                    if (!stillPlaying) {
                        // Paused: the frame of the position, exactly.
                        ShowExact(CurFrame);
                        Publish(false, speed);
                    }
                }
            }
        } catch (const std::exception& e) {
            StopSound();
            Forget();
            {
                std::lock_guard<std::mutex> g(Lock);
                WantPlaying = false;
                St.Error = e.what();
            }
            Publish(false, speed);
        }
    }
    StopSound();
}

// The previous or next key frame from `frame`, by the reader's key frame
// list (the timeline's ticks come from the same list). It is read on the
// first step and kept; a movie whose key frames cannot be listed steps a
// second.
int64_t TPlayer::TImpl::KeyFrameFrom(int64_t frame, int direction) {
    // KeyList is emplaced before the read, so a file whose key frames cannot be listed keeps an
    // empty list, is not read again, and falls back to one-second steps. The read uses a reader of
    // its own on Path.
    if (!KeyList) {
        KeyList.emplace();
        TMovieReader reader;
        if (reader.Open(Path)) {
            TMovieReader::TKeyFrames keys = reader.KeyFrames();
            if (keys.Error.empty()) *KeyList = std::move(keys.Frames);
        }
    }
    const std::vector<int64_t>& keys = *KeyList;
    if (!keys.empty()) {
        if (direction < 0) {
            // For example, with keys {0, 48, 96}: back from 48 gives 0, forward from 48 gives 96,
            // forward from 100 stays on 100, and back from 0 gives 0.
            auto it = std::lower_bound(keys.begin(), keys.end(), frame);
            return it == keys.begin() ? 0 : *std::prev(it);
        }
        auto it = std::upper_bound(keys.begin(), keys.end(), frame);
        return it == keys.end() ? frame : std::min(*it, FrameCount - 1);
    }
    // For example, at 23.976 fps a second rounds to 24 frames, so stepping back from frame 10
    // clamps to 0.
    const int64_t second = std::max<int64_t>(1, int64_t(std::lround(Clock.Fps())));
    return std::clamp<int64_t>(frame + direction * second, 0, FrameCount - 1);
}

// The thread starts only after Path, Events and Options are set, because Main reads them.
TPlayer::TPlayer(std::string path, TPlayerEvents events, TPlayerOptions options) : Impl(std::make_unique<TImpl>()) {
    Impl->Path = std::move(path);
    Impl->Events = std::move(events);
    Impl->Options = options;
    Impl->Thread = std::thread([d = Impl.get()] { d->Main(); });
}

TPlayer::~TPlayer() {
    {
        std::lock_guard<std::mutex> g(Impl->Lock);
        Impl->Quit = true;
    }
    Impl->Wake.notify_all();
    // This is called after Quit is raised, so playback waiting on the sound device can end and the
    // join returns.
    Impl->AskSoundToStop();
    if (Impl->Thread.joinable()) Impl->Thread.join();
}

// Negative sizes become 0. No generation is raised, so the player thread is not woken.
void TPlayer::SetPictureSize(int width, int height) {
    std::lock_guard<std::mutex> g(Impl->Lock);
    Impl->Width = std::max(0, width);
    Impl->Height = std::max(0, height);
}

void TPlayer::Play(int speed) {
    // Any speed other than ±1, ±2 or ±4 becomes 1.
    if (speed != 1 && speed != 2 && speed != 4 && speed != -1 && speed != -2 && speed != -4) speed = 1;
    Impl->Command([&] {
        Impl->WantPlaying = true;
        Impl->WantSpeed = speed;
        Impl->RangeFirst = Impl->RangeEnd = -1;
    });
}

void TPlayer::Pause() {
    Impl->Command([&] { Impl->WantPlaying = false; });
}

// A seek outside [RangeFirst, RangeEnd) drops the range, while a seek inside it keeps the range.
void TPlayer::Seek(int64_t frame) {
    Impl->Command([&] {
        Impl->WantSeek = std::max<int64_t>(0, frame);
        if (Impl->RangeEnd > Impl->RangeFirst &&
            (frame < Impl->RangeFirst || frame >= Impl->RangeEnd))
            Impl->RangeFirst = Impl->RangeEnd = -1;
    });
}

void TPlayer::PlayRange(int64_t first, int64_t end, bool loop) {
    Impl->Command([&] {
        Impl->WantPlaying = true;
        Impl->WantSpeed = 1;
        Impl->WantSeek = std::max<int64_t>(0, first);
        Impl->RangeFirst = std::max<int64_t>(0, first);
        // The range always holds at least one frame. For example, first 10 and end 5 give the
        // range [10, 11).
        Impl->RangeEnd = std::max(Impl->RangeFirst + 1, end);
        Impl->Loop = loop;
    });
}

void TPlayer::StepKeyFrame(int direction, int64_t from) {
    if (direction == 0) return;
    Impl->Command([&] {
        if (from >= 0) Impl->WantSeek = from;
        Impl->WantKeyStep = direction < 0 ? -1 : 1;
    });
}

// No generation is raised. Main copies Loop on each pass, so the change is taken when the next
// command is handled.
void TPlayer::SetLoop(bool loop) {
    std::lock_guard<std::mutex> g(Impl->Lock);
    Impl->Loop = loop;
}

// The volume goes straight to the sound output, not through the player thread.
void TPlayer::SetVolume(double volume) {
    Impl->Volume = std::clamp(volume, 0.0, 1.0);
    Impl->Sound.SetVolume(Impl->Volume);
}

void TPlayer::SetMuted(bool muted) {
    Impl->Muted = muted;
    Impl->Sound.SetMuted(muted);
}

TPlayerState TPlayer::State() const {
    std::lock_guard<std::mutex> g(Impl->Lock);
    return Impl->St;
}

bool TPlayer::WaitOpen(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(Impl->Lock);
    // True only when the open finished within the timeout and succeeded.
    return Impl->Changed.wait_for(g, timeout, [&] { return Impl->OpenDone; }) && Impl->St.Open;
}

bool TPlayer::WaitStopped(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(Impl->Lock);
    return Impl->Changed.wait_for(g, timeout, [&] {
        // Stopped means the open is done, every command is handled and neither the wish nor the
        // published state is playing.
        return Impl->OpenDone && Impl->Handled == Impl->Gen && !Impl->WantPlaying && !Impl->St.Playing;
    });
}

}  // namespace media
