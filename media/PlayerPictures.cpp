// The player's pictures: decoding them in order, positioning on a frame by
// the frame clock's rule, scaling them to the size asked for and handing them
// to the listener.
#include "media/PlayerImpl.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace media {

using namespace player;

// The next picture: one decoded ahead and not shown yet (Pending) first.
bool TPlayer::TImpl::DecodeInto(AVFrame* f) {
    if (!Pending.empty()) {
        av_frame_unref(f);
        av_frame_move_ref(f, Pending.front().get());
        Pending.pop_front();
        return true;
    }
    return Decode(f);
}

bool TPlayer::TImpl::Decode(AVFrame* f) {
    if (!VDec->Next(f)) return false;
    if (!Follow) Follow.emplace(Clock, VIn->Format->iformat->flags & AVFMT_TS_DISCONT);
    if (f->pts == AV_NOPTS_VALUE) f->pts = Clock.Origin;
    f->pts = Follow->Follow(f->pts);
    return true;
}

void TPlayer::TImpl::Forget() {
    Pending.clear();
    HasCur = HasNext = CurEmitted = false;
    av_frame_unref(Cur.get());
    av_frame_unref(Next.get());
    CurPicture.reset();
}

void TPlayer::TImpl::TakeNext() {
    std::swap(Cur, Next);
    av_frame_unref(Next.get());
    CurFrame = NextFrame;
    HasCur = true;
    HasNext = false;
    CurEmitted = false;
    CurPicture.reset();
}

// Seeks to the key frame at or before continuous tick `target` and decodes its first picture into Next.
bool TPlayer::TImpl::SeekNear(int64_t target) {
    Forget();
    const int64_t stamp = Clock.StampOf(target);
    if (!VDec->SeekTo(stamp, StartTicks, Next.get())) return false;
    Follow.reset();
    if (Clock.Jumps()) {
        Follow.emplace(Clock, VIn->Format->iformat->flags & AVFMT_TS_DISCONT);
        Follow->Resume(Next->pts, Clock.List->Pieces[size_t(Clock.PieceOf(stamp, -1))].Shift);
    } else {
        Follow.emplace(Clock, VIn->Format->iformat->flags & AVFMT_TS_DISCONT);
    }
    Next->pts = Follow->Follow(Next->pts);
    NextFrame = Clock.FrameOfTicks(Next->pts);
    HasNext = true;
    return true;
}

// Leaves the picture of frame `frame` in Cur (the last one whose stamp is
// not after the frame's tick) and the one after it in Next.
bool TPlayer::TImpl::PositionAt(int64_t frame) {
    frame = std::clamp<int64_t>(frame, 0, FrameCount - 1);
    const int64_t target = Clock.TicksOfFrame(frame);
    if (HasCur && Cur->pts <= target && HasNext && Next->pts > target) return true;
    const int64_t from = HasNext ? Next->pts : HasCur ? Cur->pts : INT64_MIN;
    const bool forward = HasCur && Cur->pts <= target && from != INT64_MIN &&
                         (target - from) / std::max<int64_t>(1, Clock.FrameTicks) <= kForwardDecodeFrames;
    if (!forward && !SeekNear(target)) return false;
    for (;;) {
        if (!HasNext) {
            if (!DecodeInto(Next.get())) return HasCur;  // the end: Cur is the last picture
            NextFrame = Clock.FrameOfTicks(Next->pts);
            HasNext = true;
        }
        if (HasCur && Next->pts > target) return true;
        TakeNext();
    }
}

// exact: the program's one interpolation (a paused picture is the
// preview's and the output's); while playing, pictures stay on screen for
// a frame and a cheaper filter does.
std::shared_ptr<const TRgbPicture> TPlayer::TImpl::PictureOf(const AVFrame* f, bool exact) {
    int w, h;
    {
        std::lock_guard<std::mutex> g(Lock);
        w = Width;
        h = Height;
    }
    if (w <= 0 || h <= 0) return nullptr;
    AvFramePtr rgb;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const bool yuv = d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) && d->nb_components >= 3;
    if (!exact && yuv) {
        // Scaled in YUV first, then into RGB at the shown size: libswscale's
        // scaling path into RGB costs about three times these two steps (its
        // conversion at one size is vector code), and this runs for every
        // picture shown.
        // A picture at least twice as tall as it is shown is read every
        // k-th row (k = 3 for 1080 rows shown as 300), through a view of its
        // planes with k times their line sizes: the cheap filter takes two
        // rows per shown row anyway, and now takes them from a picture only a
        // little taller than the shown one instead of scaling about two
        // rows in three across first (a fifth of its time at 1080p). The
        // taller pixels keep the shape.
        const int every = f->height / std::max(1, Shape.Turned() ? w : h);
        AvFramePtr view;
        TPictureShape shape = Shape;
        if (every >= 2) {
            view = MakeFrame();
            CheckRc(av_frame_ref(view.get(), f), "Reading a picture");
            for (int p = 0; p < AV_NUM_DATA_POINTERS && view->data[p]; ++p) view->linesize[p] *= every;
            view->height = f->height / every;
            const AVRational sar = shape.SampleAspect.num > 0 && shape.SampleAspect.den > 0 ? shape.SampleAspect
                                                                                             : AVRational{1, 1};
            shape.SampleAspect = av_mul_q(sar, AVRational{1, every});
        }
        AvFramePtr small = PlayScaler.Scale(view ? view.get() : f, w, h, AV_PIX_FMT_YUV420P,
                                            f->color_range == AVCOL_RANGE_JPEG, AVCOL_SPC_UNSPECIFIED, shape);
        rgb = PlayToRgb.Scale(small.get(), w, h, AV_PIX_FMT_RGB24);
    } else {
        rgb = (exact ? Scaler : PlayScaler).Scale(f, w, h, AV_PIX_FMT_RGB24, false, AVCOL_SPC_UNSPECIFIED, Shape);
    }
    auto out = std::make_shared<TRgbPicture>();
    const std::size_t row = std::size_t(w) * 3;
    out->Width = w;
    out->Height = h;
    // Copied row by row into storage that is never zeroed first: this runs
    // for every picture shown, and clearing it first costs as much again.
    out->Rgb.reserve(row * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = rgb->data[0] + std::ptrdiff_t(rgb->linesize[0]) * y;
        out->Rgb.insert(out->Rgb.end(), src, src + row);
    }
    return out;
}

void TPlayer::TImpl::Emit(int64_t frame, std::shared_ptr<const TRgbPicture> picture, double clock, bool soundClock, bool exact) {
    TPlayedFrame f;
    f.Frame = frame;
    f.Seconds = Clock.TimeOfFrame(frame);
    f.Clock = clock;
    f.SoundClock = soundClock;
    f.ShownAt = TSteady::now();
    f.Exact = exact;
    f.Picture = std::move(picture);
    {
        std::lock_guard<std::mutex> g(Lock);
        St.Position = frame;
    }
    if (Events.Frame) Events.Frame(f);
}

// Shows the exact frame of the position (paused).
void TPlayer::TImpl::ShowExact(int64_t frame) {
    if (!PositionAt(frame) || !HasCur) return;
    // A position between pictures shows the picture on screen there, numbered as the request.
    const int64_t shown = std::clamp<int64_t>(frame, CurFrame, FrameCount - 1);
    CurPicture = PictureOf(Cur.get(), true);
    CurFrame = shown;
    CurEmitted = true;
    Emit(shown, CurPicture, Clock.TimeOfFrame(shown), false, true);
}

}  // namespace media
