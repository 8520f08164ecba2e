// The movie reader's state and its decoding steps, shared by the files of
// the reader: MovieReader.cpp (opening, pictures, key frames; its head
// comment says how a request is decoded) and MovieReaderStreams.cpp (the
// facts of the streams and the tracks). Private to them (FFmpeg types).
#pragma once

#include "media/MovieReader.h"

#include "media/FrameClock.h"
#include "media/FrameDecoder.h"
#include "media/InputFile.h"
#include "media/PacketIndex.h"
#include "media/Scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>

namespace media {

namespace moviereader {

inline constexpr uint64_t kMaxPictureBytes = 256ull << 20;  // refuse larger pictures
inline constexpr double kSeekThresholdFrames = 64;          // decode forward up to this far
inline constexpr int kStandInDistanceFrames = 8;            // no stand-ins this close to the target

inline uint64_t PictureBytes(int width, int height) {
    return static_cast<uint64_t>(width) * 3 * static_cast<uint64_t>(height);
}

inline bool IsVideo(const AVStream* s) {
    return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

}  // namespace moviereader

using namespace moviereader;

struct TMovieReader::TImpl {
    std::string File;
    std::string Error;
    std::optional<TInputFile> In;
    int VideoStream = -1;
    std::vector<double> Lengths;  // seconds per stream, worked out when the file opens
    TStats Stats;
    bool Cancelled = false;

    // Decoding state of stream DecStream.
    int DecStream = -1;
    TFrameClock Clock;
    // Removes clock jumps from the pictures as they are decoded (reset at
    // the start of the file, resumed in the piece a seek lands in).
    std::optional<TJumpFollower> Follow;
    // The video stream's pictures as listed when the file opened (measured
    // lengths): the clock's list, shared by the facts and the decoder.
    std::shared_ptr<const TFrameClock::TList> OpenList;
    TFrameClock OpenClock;
    TPictureShape Shape;  // how DecStream's pictures are shown
    std::optional<TFrameDecoder> Dec;
    AvFramePtr Cur, Ahead, Scratch;
    bool HasCur = false, HasAhead = false;
    int64_t CurPts = 0, AheadPts = 0;
    bool AtStart = true;  // demuxer and decoder have not moved since the file opened or sought to its start

    TScaler Scaler;

    // Adds the counters of the decoder that is about to go.
    void KeepStats() {
        if (!Dec) return;
        Stats.Seeks += Dec->Seeks();
        Stats.FramesDecoded += Dec->FramesDecoded();
    }

    void Close() {
        KeyPictures.clear();
        OpenList.reset();
        OpenClock = {};
        Follow.reset();
        Dec.reset();
        DecStream = -1;
        In.reset();
        Lengths.clear();
        VideoStream = -1;
        Stats = {};
        HasCur = HasAhead = false;
        AtStart = true;
    }
    void ForgetFrames() {
        HasCur = HasAhead = false;
        if (Cur) av_frame_unref(Cur.get());
        if (Ahead) av_frame_unref(Ahead.get());
    }

    AVStream* Stream(int i) const {
        return In && i >= 0 && i < int(In->Format->nb_streams) ? In->Format->streams[i] : nullptr;
    }

    double FrameRateOf(int i) const {
        const AVStream* s = Stream(i);
        if (!s || !IsVideo(s)) return 0;
        const AVRational rate = media::StreamFrameRate(s);
        return UsableFrameRate(rate) ? av_q2d(rate) : 0;
    }

    double DeclaredLengthOf(int i) const {
        const AVStream* s = Stream(i);
        if (!s) return 0;
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return double(s->duration) * av_q2d(s->time_base);
        if (In->Format->duration != AV_NOPTS_VALUE && In->Format->duration > 0)
            return double(In->Format->duration) / AV_TIME_BASE;
        return 0;
    }

    int64_t DecodedUntil() const { return HasAhead ? AheadPts : HasCur ? CurPts : Clock.Origin; }

    bool NextInto(AvFramePtr& f, int64_t skipBefore) {
        Dec->SkipBefore(skipBefore == AV_NOPTS_VALUE ? skipBefore : Clock.StampOf(skipBefore));
        const bool got = Dec->Next(f.get());
        if (Dec->PacketsRead() > 0) AtStart = false;
        if (Dec->Cancelled()) Cancelled = true;
        if (got) ToContinuous(f.get());
        return got;
    }

    // Pictures are handled in continuous ticks (clock jumps removed).
    void ToContinuous(AVFrame* f) {
        if (!Follow) Follow.emplace(Clock, In->Format->iformat->flags & AVFMT_TS_DISCONT);
        if (f->pts != AV_NOPTS_VALUE) f->pts = Follow->Follow(f->pts);
    }

    void TakeScratchAsCur() {
        std::swap(Cur, Scratch);
        CurPts = Cur->pts;
        HasCur = true;
        av_frame_unref(Scratch.get());
    }

    bool SeekToStart() {
        const bool ok = Dec->SeekToStart();
        Follow.reset();
        ForgetFrames();
        AtStart = true;
        return ok;
    }

    // Opens the decoder and the frame clock of `stream` when it is not the one
    // open. The clock's origin is the first picture, which is decoded (and
    // kept as Cur) here.
    void EnsureDecoder(int stream) {
        if (Dec && DecStream == stream) return;
        AVStream* st = Stream(stream);
        KeepStats();
        Dec.reset();
        ForgetFrames();
        KeyPictures.clear();
        DecStream = stream;
        Shape = ShapeOfStream(st);
        TFrameClock provisional = TFrameClock::For(st, st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
        Dec.emplace(*In, stream, provisional.FrameTicks, provisional.Origin);
        if (!Cur) Cur = MakeFrame();
        if (!Ahead) Ahead = MakeFrame();
        if (!Scratch) Scratch = MakeFrame();
        Clock = provisional;
        if (!AtStart) SeekToStart();
        // A damaged start may hold no picture for a while; a file that gives
        // none keeps the provisional origin.
        Dec->PacketBudget = 2000;
        const bool got = NextInto(Scratch, AV_NOPTS_VALUE);
        Dec->PacketBudget = 0;
        if (got) {
            const int64_t origin = Scratch->pts;
            Clock = TFrameClock::For(st, origin);
            if (stream == VideoStream && OpenList) Clock.Adopt(OpenList);
            else Clock = ListedClock(st, File, origin);
            Follow.reset();
            ToContinuous(Scratch.get());
            TakeScratchAsCur();
        } else {
            SeekToStart();
        }
    }

    // Seeks to a key frame at or before targetTs and decodes it into Cur.
    bool SeekTo(int64_t targetTs, int64_t skipBefore) {
        AVStream* st = Stream(DecStream);
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : Clock.Origin;
        ForgetFrames();
        Dec->SkipBefore(skipBefore == AV_NOPTS_VALUE ? skipBefore : Clock.StampOf(skipBefore));
        const int64_t targetStamp = Clock.StampOf(targetTs);
        const bool got = Dec->SeekTo(targetStamp, start, Scratch.get());
        AtStart = false;
        if (Dec->Cancelled()) Cancelled = true;
        if (Dec->SeekFailed()) Error = "Seeking in the movie failed.";
        if (!got) return false;
        // Decoding carries on in the piece the target lies in.
        Follow.reset();
        if (Clock.Jumps() && Scratch->pts != AV_NOPTS_VALUE) {
            const int64_t shift = Clock.List->Pieces[size_t(Clock.PieceOf(targetStamp, -1))].Shift;
            Follow.emplace(Clock, In->Format->iformat->flags & AVFMT_TS_DISCONT);
            Follow->Resume(Scratch->pts, shift);
        }
        ToContinuous(Scratch.get());
        TakeScratchAsCur();
        return true;
    }

    bool KeyFrameBetween(int64_t fromTs, int64_t toTs) {
        AVStream* st = Stream(DecStream);
        if (avformat_index_get_entries_count(st) == 0) return true;  // no index: cannot tell
        if (Clock.Jumps()) return true;
        const int idx = av_index_search_timestamp(st, toTs, AVSEEK_FLAG_BACKWARD);
        if (idx < 0) return false;
        const AVIndexEntry* e = avformat_index_get_entry(st, idx);
        return e && e->timestamp > fromTs;
    }

    // Stand-ins shown while a request decodes: where a seek lands, and every
    // StandInEvery along a long forward decode. They are scaled with a
    // cheaper filter than exact pictures (they stay on screen for moments),
    // and the ones of key frames are kept: a later seek to the same key frame
    // shows its stand-in before decoding anything.
    std::function<void(const TRgbPicture&)> StandIn;
    int StandInWidth = 0, StandInHeight = 0;
    std::chrono::milliseconds StandInEvery{0};
    std::chrono::steady_clock::time_point LastStandIn;
    TScaler StandInScaler{SWS_FAST_BILINEAR};
    struct TKeyPicture {
        int64_t Key = 0;  // the index entry's stamp of the key frame
        TRgbPicture Picture;
    };
    std::deque<TKeyPicture> KeyPictures;  // newest first
    static constexpr std::size_t kKeyPictures = 64;

    void Deliver(const TRgbPicture& picture) {
        StandIn(picture);
        LastStandIn = std::chrono::steady_clock::now();
    }
    void ShowStandIn(int64_t key = AV_NOPTS_VALUE) {
        if (!StandIn || !HasCur) return;
        TRgbPicture picture;
        ToRgb(StandInScaler, Cur.get(), StandInWidth, StandInHeight, picture);
        Deliver(picture);
        if (key == AV_NOPTS_VALUE) return;
        KeyPictures.push_front(TKeyPicture{key, std::move(picture)});
        if (KeyPictures.size() > kKeyPictures) KeyPictures.pop_back();
    }
    // The stamp of the index entry a seek to targetTs lands on; none without an index.
    int64_t KeyEntryBefore(int64_t targetTs) const {
        const AVStream* st = Stream(DecStream);
        if (avformat_index_get_entries_count(st) == 0) return AV_NOPTS_VALUE;
        const int idx = av_index_search_timestamp(const_cast<AVStream*>(st), Clock.StampOf(targetTs), AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* e = idx >= 0 ? avformat_index_get_entry(const_cast<AVStream*>(st), idx) : nullptr;
        return e ? e->timestamp : AV_NOPTS_VALUE;
    }
    bool ShowKeptStandIn(int64_t key) {
        if (!StandIn || key == AV_NOPTS_VALUE) return false;
        for (const TKeyPicture& k : KeyPictures)
            if (k.Key == key && k.Picture.Width == StandInWidth && k.Picture.Height == StandInHeight) {
                Deliver(k.Picture);
                return true;
            }
        return false;
    }

    // Makes Cur the last frame whose time is not after targetTs, decoding forward.
    void DecodeForward(int64_t targetTs, int64_t skipBefore) {
        if (HasAhead) {
            if (AheadPts > targetTs) return;
            std::swap(Cur, Ahead);
            CurPts = AheadPts;
            HasCur = true;
            HasAhead = false;
            av_frame_unref(Ahead.get());
        }
        while (NextInto(Scratch, skipBefore)) {
            if (!HasCur || Scratch->pts <= targetTs) {
                const bool past = Scratch->pts > targetTs;  // the movie's first frame comes after t
                TakeScratchAsCur();
                if (past) return;
                // Far from the target, show how far the decoder has got now and then.
                if (StandIn && StandInEvery.count() > 0 && targetTs - CurPts > kStandInDistanceFrames * Clock.FrameTicks &&
                    std::chrono::steady_clock::now() - LastStandIn >= StandInEvery)
                    ShowStandIn();
                continue;
            }
            std::swap(Ahead, Scratch);
            AheadPts = Ahead->pts;
            HasAhead = true;
            av_frame_unref(Scratch.get());
            return;
        }
    }

    bool Answered(int64_t targetTs) const {
        return HasCur && targetTs >= CurPts && (HasAhead ? targetTs < AheadPts : Dec->AtEnd());
    }

    // Leaves the frame on screen at continuous tick targetTs in Cur. False
    // when none could be decoded or the request was cancelled.
    bool FrameAt(int64_t targetTs) {
        int64_t skipBefore = targetTs;
        bool forceSeek = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (forceSeek || !Answered(targetTs)) {
                bool seek = forceSeek || (HasCur && targetTs < CurPts) || (!HasCur && !AtStart);
                if (!seek) {
                    const int64_t last = DecodedUntil();
                    const double framesAhead = double(targetTs - last) / double(Clock.FrameTicks);
                    seek = framesAhead > kSeekThresholdFrames && KeyFrameBetween(last, targetTs);
                }
                if (seek && Clock.PiecesHolding(Clock.StampOf(targetTs)) > 1) {
                    // Pieces of the clock repeat the target's stamp (recordings
                    // joined end to end): a seek can not tell them apart, so the
                    // file is decoded from its start (or on from here).
                    seek = false;
                    if (forceSeek || !HasCur || targetTs < CurPts) SeekToStart();
                }
                if (seek) {
                    const int64_t key = StandIn && !forceSeek ? KeyEntryBefore(targetTs) : AV_NOPTS_VALUE;
                    const bool shown = ShowKeptStandIn(key);
                    if (!SeekTo(targetTs, skipBefore)) break;
                    if (!Answered(targetTs) && !forceSeek && !shown) ShowStandIn(key);
                }
                DecodeForward(targetTs, skipBefore);
                if (Cancelled) return false;
            }
            if (!HasCur) break;
            const int64_t skipped = Dec->MaxSkippedPts();
            if (skipped == AV_NOPTS_VALUE || CurPts >= skipped + (Follow ? Follow->Shift() : 0)) return true;
            // A skipped non-reference frame may have been the one on screen: do it again in full.
            skipBefore = AV_NOPTS_VALUE;
            forceSeek = true;
        }
        if (Cancelled) return false;
        if (!HasCur) {
            if (Error.empty()) Error = "No picture could be decoded from the movie at this time.";
            return false;
        }
        return true;
    }

    // The picture as shown (turned, at its display aspect ratio) at width x height.
    void ToRgb(TScaler& scaler, const AVFrame* f, int width, int height, TRgbPicture& out) const {
        AvFramePtr picture = scaler.Scale(f, width, height, AV_PIX_FMT_RGB24, false, AVCOL_SPC_UNSPECIFIED, Shape);
        const std::size_t row = static_cast<std::size_t>(width) * 3;
        out.Width = width;
        out.Height = height;
        out.Rgb.resize(row * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(out.Rgb.data() + row * static_cast<std::size_t>(y),
                        picture->data[0] + static_cast<std::ptrdiff_t>(picture->linesize[0]) * y, row);
    }
};

}  // namespace media
