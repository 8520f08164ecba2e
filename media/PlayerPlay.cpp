// Playing: the master clock (the sound device's, else the wall's), forward
// play with pictures decoded ahead and shown at their own time (a late one
// dropped), and backward play group by group.
#include "media/PlayerImpl.h"

#include <algorithm>
#include <cmath>

namespace media {

using namespace player;

double TPlayer::TImpl::TMaster::Now(bool* fromSound) {
    double t = 0;
    if (UseSound && P->Sound.Clock(&t)) {
        SoundStarted = true;
        if (fromSound) *fromSound = true;
        return t;
    }
    if (fromSound) *fromSound = false;
    if (UseSound && !SoundStarted) {
        if (TSteady::now() - WallStart < kSoundStartTimeout) return Start;
        UseSound = false;  // the device never started: the wall leads
        WallStart = TSteady::now();
    }
    return Start + std::chrono::duration<double>(TSteady::now() - WallStart).count() * Speed;
}

// Waits until the master reaches `t` (forward) or falls to `t` (backward).
bool TPlayer::TImpl::WaitFor(uint64_t gen, TMaster& m, double t) {
    for (;;) {
        const double now = m.Now();
        const double left = m.Speed > 0 ? t - now : now - t;
        if (left <= 0) return true;
        // The master runs with the wall between the sound device's
        // callbacks, which may move it a little: it is looked at again
        // shortly before the time (a picture a frame away wakes the thread
        // twice). One that has not started yet stands still until it does.
        const bool standing = m.UseSound && !m.SoundStarted;
        const std::chrono::microseconds remaining(int64_t(left / std::abs(m.Speed) * 1e6) + 1);
        const auto d = standing                 ? std::min<std::chrono::microseconds>(kStandingClockWait, remaining)
                       : remaining > 2 * kFinalWait ? std::min<std::chrono::microseconds>(kLongestWait, remaining - kFinalWait)
                                                    : remaining;
        if (Sleep(gen, d)) return false;
    }
}

TPlayer::TImpl::TEnd TPlayer::TImpl::PlayForward(uint64_t gen, int speed, int64_t end, bool loop) {
    const int64_t endFrame = std::min(end, FrameCount);
    const double endTime = Clock.TimeOfFrame(endFrame);
    TMaster m{this};
    m.Speed = speed;
    m.UseSound = SoundOk && speed == 1;
    // The sound decoded ahead while paused on this frame goes on; else it starts afresh.
    const bool prerolled = m.UseSound && PrerollFrame == CurFrame && SoundThread.joinable();
    if (!prerolled) StopSound();
    m.Start = prerolled ? SoundFrom : m.UseSound ? SoundStartOf(CurFrame) : Clock.TimeOfFrame(CurFrame);
    ResumeFrame = -1;
    PrerollFrame = -1;
    if (!CurEmitted) {
        if (!CurPicture) CurPicture = PictureOf(Cur.get());
        CurEmitted = true;
        Emit(CurFrame, CurPicture, m.Start, false, false);
        ++Shown;
    }
    if (m.UseSound) {
        if (prerolled) SoundTo = endTime;
        else StartSound(m.Start, endTime);
        const auto primeUntil = TSteady::now() + kSoundStartTimeout;
        while (Sound.Queued() < std::size_t(kSoundPrimeSeconds * Sound.Rate()) && !SoundDone &&
               TSteady::now() < primeUntil)
            if (Sleep(gen, std::chrono::milliseconds(2))) return TEnd::Interrupted;
        Sound.Pause(false);
    }
    m.WallStart = TSteady::now();
    Publish(true, speed);
    TReadAhead ahead([this](AVFrame* f) { return DecodeInto(f); }, Pending);
    for (;;) {
        if (Stale(gen)) return TEnd::Interrupted;
        if (!HasNext) {
            TReadAhead::TTake took;
            while ((took = ahead.Take(Next.get())) == TReadAhead::TTake::Waiting)
                if (Sleep(gen, std::chrono::milliseconds(1))) return TEnd::Interrupted;
            const bool got = took == TReadAhead::TTake::Got;
            if (!got) {
                // The movie ends: the last picture stays for its time.
                if (!WaitFor(gen, m, std::min(endTime, Clock.TimeOfFrame(FrameCount)))) return TEnd::Interrupted;
                return TEnd::Finished;
            }
            NextFrame = Clock.FrameOfTicks(Next->pts);
            HasNext = true;
        }
        if (NextFrame >= endFrame) {
            if (!WaitFor(gen, m, endTime)) return TEnd::Interrupted;
            return loop ? TEnd::Again : TEnd::Finished;
        }
        const double at = Clock.SecondsOf(Next->pts);
        const double until = Clock.TimeOfFrame(NextFrame + 1);
        if (m.Now() >= std::max(until, at + 1e-6)) {  // already past its whole time: dropped
            TakeNext();
            ++Dropped;
            continue;
        }
        auto picture = PictureOf(Next.get());
        if (!WaitFor(gen, m, at)) return TEnd::Interrupted;
        TakeNext();
        CurPicture = std::move(picture);
        CurEmitted = true;
        bool fromSound = false;
        const double clock = m.Now(&fromSound);
        Emit(CurFrame, CurPicture, clock, fromSound, false);
        ++Shown;
    }
}

TPlayer::TImpl::TEnd TPlayer::TImpl::PlayBackward(uint64_t gen, int speed, int64_t low) {
    TMaster m{this};
    m.Speed = speed;
    int64_t cur = CurFrame;
    m.Start = Clock.TimeOfFrame(cur + 1);
    m.WallStart = TSteady::now();
    Publish(true, speed);
    struct TKept {
        int64_t Frame;
        std::shared_ptr<const TRgbPicture> Picture;
    };
    std::vector<TKept> group;
    while (cur > low) {
        // The pictures from the key frame before cur - 1 up to cur - 1.
        group.clear();
        if (!SeekNear(Clock.TicksOfFrame(cur - 1))) break;
        for (;;) {
            if (Stale(gen)) return TEnd::Interrupted;
            if (!HasNext) {
                if (!DecodeInto(Next.get())) break;
                NextFrame = Clock.FrameOfTicks(Next->pts);
                HasNext = true;
            }
            if (NextFrame >= cur) break;
            TakeNext();
            if (CurFrame < low) continue;
            if (!group.empty() && group.back().Frame == CurFrame) group.pop_back();
            group.push_back({CurFrame, PictureOf(Cur.get())});
            if (group.size() > kMaxBackwardGroup) group.erase(group.begin());
        }
        if (group.empty()) break;
        for (auto it = group.rbegin(); it != group.rend(); ++it) {
            const double at = Clock.TimeOfFrame(it->Frame);
            if (m.Now() < at) {  // its time has passed already
                ++Dropped;
                cur = it->Frame;
                continue;
            }
            if (!WaitFor(gen, m, Clock.TimeOfFrame(it->Frame + 1))) {
                Forget();
                CurFrame = cur;
                return TEnd::Interrupted;
            }
            cur = it->Frame;
            CurFrame = cur;
            Emit(cur, it->Picture, m.Now(), false, false);
            ++Shown;
        }
        cur = group.front().Frame;
    }
    Forget();
    CurFrame = std::max(low, cur);
    return TEnd::Finished;
}

}  // namespace media
