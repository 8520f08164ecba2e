// The movie reader over libavformat/libavcodec/libswscale.
//
// Frame exactness: the frame at time t is the one the stream's frame clock
// (media/FrameClock) puts on screen at t; pictures come out of the one decode
// path (media/FrameDecoder) and are scaled by the one scaler (media/Scaler).
//
// Speed: the decoder keeps the frame last shown (Cur) and, when it had to
// look one frame past the target to know Cur is the answer, that next frame
// (Ahead). A target at or after Cur is reached by decoding forward unless it
// lies more than kSeekThresholdFrames ahead with a key frame in between (or no
// index to tell), in which case we seek backward to a key frame. Frames well
// before the target are decoded with non-reference frames skipped; if a
// skipped packet could have been the answer, the request is repeated without
// skipping.
//
// The time origin is the stamp of the first picture the decoder gives from
// the start of the file; the first request decodes it anyway.
#include "media/MovieReaderImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>

namespace media {

namespace {

// End of the stream's last packet (pts plus duration, one frame when the
// packet has none) counted from the stream's start, found by reading packets.
// tailBytes > 0 reads only that much from the end of the file.
double ScanStreamLength(const std::string& path, int stream, int64_t tailBytes) {
    try {
        TInputFile in = TInputFile::Open(path);
        if (stream >= int(in.Format->nb_streams)) return 0;
        const AVStream* st = in.Format->streams[stream];
        const AVRational rate = media::StreamFrameRate(st);
        const int64_t frameTicks =
            UsableFrameRate(rate) ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), st->time_base)) : 0;
        AvPacketPtr pkt = MakePacket();
        int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
        if (tailBytes > 0) {
            const int64_t size = avio_size(in.Format->pb);
            if (size > tailBytes) av_seek_frame(in.Format.get(), -1, size - tailBytes, AVSEEK_FLAG_BYTE);
        }
        while (av_read_frame(in.Format.get(), pkt.get()) >= 0) {
            if (pkt->stream_index == stream) {
                const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (ts != AV_NOPTS_VALUE) {
                    if (first == AV_NOPTS_VALUE || ts < first) first = ts;
                    const int64_t e = ts + (pkt->duration > 0 ? pkt->duration : frameTicks);
                    if (end == AV_NOPTS_VALUE || e > end) end = e;
                }
            }
            av_packet_unref(pkt.get());
        }
        if (first == AV_NOPTS_VALUE) return 0;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : first;
        return std::max(0.0, double(end - start) * av_q2d(st->time_base));
    } catch (const MediaError&) {
        return 0;
    }
}

}  // namespace


TMovieReader::TMovieReader() : Impl(std::make_unique<TImpl>()) {}
TMovieReader::~TMovieReader() = default;

bool TMovieReader::Open(const std::string& path, bool measureLengths) {
    TImpl& d = *Impl;
    d.Close();
    d.File = path;
    d.Error.clear();
    try {
        d.In.emplace(TInputFile::Open(path));
    } catch (const MediaError& e) {
        d.In.reset();
        d.Error = e.what();
        return false;
    }
    const int n = int(d.In->Format->nb_streams);
    d.Lengths.resize(n);
    const auto method = d.In->Format->duration_estimation_method;
    for (int i = 0; i < n; ++i) {
        d.Lengths[i] = d.DeclaredLengthOf(i);
        if (!measureLengths || !IsVideo(d.In->Format->streams[i])) continue;
        if (d.Lengths[i] <= 0 || method == AVFMT_DURATION_FROM_BITRATE) {
            // Unknown (live recordings, some WebM files) or guessed from the bit rate: read all packets.
            const double scanned = ScanStreamLength(path, i, 0);
            if (scanned > 0) d.Lengths[i] = scanned;
        } else if (method == AVFMT_DURATION_FROM_PTS) {
            // MPEG program and transport streams: FFmpeg takes the last timestamp near the end of
            // the file, which misses the last frame's own duration and frames reordered after it.
            const double scanned = ScanStreamLength(path, i, 4 << 20);
            if (scanned > 0) d.Lengths[i] = scanned;
        }
    }
    d.VideoStream = d.In->FirstVideoStream();
    if (const AVStream* vs = d.Stream(d.VideoStream)) {
        // The video stream's pictures by the frame clock's rule, counted from
        // the first listed one (the decoder's first picture, as a rule).
        d.OpenClock = TFrameClock::For(vs, vs->start_time != AV_NOPTS_VALUE ? vs->start_time : 0);
        if (measureLengths) {
            d.OpenClock = ListedClock(vs, path, AV_NOPTS_VALUE);
            if (d.OpenClock.List) d.OpenClock.Origin = d.OpenClock.List->Times.front();
            d.OpenList = d.OpenClock.List;
        }
    }
    d.AtStart = true;
    return true;
}

bool TMovieReader::IsOpen() const { return Impl->In.has_value(); }

const std::string& TMovieReader::FileName() const { return Impl->File; }

TMovieFacts TMovieReader::Facts() const {
    TMovieFacts f;
    f.VideoStream = Impl->VideoStream;
    if (f.VideoStream < 0) return f;
    f.FrameRate = StreamFrameRate(f.VideoStream);
    f.Length = StreamLength(f.VideoStream);
    f.MediaType = StreamMediaType(f.VideoStream);
    if (f.FrameRate > 0) {
        const TFrameClock& clock = Impl->OpenClock;
        f.FrameCount = std::clamp<int64_t>(clock.FrameCount(f.Length), 0, std::numeric_limits<int32_t>::max());
        if (clock.Variable())
            for (int64_t n = 0; n < f.FrameCount; ++n) f.FrameTimes.push_back(clock.TimeOfFrame(n));
        if (clock.List) f.Length = clock.SecondsOf(clock.List->EndTicks);
    }
    return f;
}

bool TMovieReader::PictureAt(const TPictureRequest& request, TRgbPicture& out) {
    TImpl& d = *Impl;
    d.Error.clear();
    d.Cancelled = false;
    const int stream = request.Stream >= 0 ? request.Stream : d.VideoStream;
    const AVStream* st = d.Stream(stream);
    if (!st) {
        d.Error = "No movie is open.";
        return false;
    }
    if (!IsVideo(st)) {
        d.Error = "The current stream is not a video stream.";
        return false;
    }
    d.Error = PictureSizeProblem(stream);
    if (!d.Error.empty()) return false;
    const int width = request.Width, height = request.Height;
    if (width <= 0 || height <= 0 || PictureBytes(width, height) > kMaxPictureBytes) {
        d.Error = "A picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is not possible.";
        return false;
    }
    if (!std::isfinite(request.Seconds)) {
        d.Error = "The time of the frame is not a number.";
        return false;
    }
    try {
        d.EnsureDecoder(stream);
        d.Dec->Cancel = request.Cancel;
        d.StandIn = request.StandIn;
        d.StandInWidth = width;
        d.StandInHeight = height;
        d.StandInEvery = request.StandInEvery;
        // The first frame a long forward decode reaches is shown at once.
        d.LastStandIn = std::chrono::steady_clock::now() - request.StandInEvery;
        const bool ok = d.FrameAt(request.Frame >= 0 ? d.Clock.TicksOfFrame(request.Frame) : d.Clock.TicksAt(request.Seconds));
        d.StandIn = nullptr;
        d.Dec->Cancel = nullptr;
        if (!ok) return false;
        const AVFrame* f = d.Cur.get();
        if (f->width <= 0 || f->height <= 0 || PictureBytes(f->width, f->height) > kMaxPictureBytes) {
            d.Error = "The movie's picture has an unusable size.";
            return false;
        }
        d.ToRgb(d.Scaler, f, width, height, out);
    } catch (const MediaError& e) {
        d.StandIn = nullptr;
        if (d.Dec) d.Dec->Cancel = nullptr;
        d.Error = e.what();
        return false;
    }
    return true;
}

bool TMovieReader::KeyPictureAt(int64_t frame, int width, int height, TRgbPicture& out, int64_t* shown) {
    TImpl& d = *Impl;
    d.Error.clear();
    d.Cancelled = false;
    const AVStream* st = d.Stream(d.VideoStream);
    if (!st || StreamFrameRate(d.VideoStream) <= 0) {
        d.Error = st ? "The movie has no usable frame rate." : "No movie is open.";
        return false;
    }
    d.Error = PictureSizeProblem(d.VideoStream);
    if (!d.Error.empty()) return false;
    if (width <= 0 || height <= 0 || PictureBytes(width, height) > kMaxPictureBytes) {
        d.Error = "A picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is not possible.";
        return false;
    }
    try {
        d.EnsureDecoder(d.VideoStream);
        const int64_t target = d.Clock.TicksOfFrame(std::max<int64_t>(0, frame));
        // Where stamps repeat across joined recordings a seek can not find the key frame: decode exactly.
        if (d.Clock.PiecesHolding(d.Clock.StampOf(target)) > 1) {
            if (shown) *shown = frame;
            return FrameAt(frame, width, height, out);
        }
        d.Dec->KeysOnly = true;
        bool ok = d.SeekTo(target, AV_NOPTS_VALUE);
        // Without an index (transport and program streams) a seek may land
        // several key frames early: the key pictures are read on up to the target.
        const bool indexed = avformat_index_get_entries_count(st) > 0 &&
                             !(d.In->Format->iformat->flags & AVFMT_TS_DISCONT);
        while (ok && !indexed && d.NextInto(d.Scratch, AV_NOPTS_VALUE)) {
            if (d.Scratch->pts > target) break;
            d.TakeScratchAsCur();
        }
        d.Dec->KeysOnly = false;
        if (!ok) {
            d.ForgetFrames();
            if (d.Error.empty()) d.Error = "No picture could be decoded from the movie at this time.";
            return false;
        }
        const AVFrame* f = d.Cur.get();
        if (f->width <= 0 || f->height <= 0 || PictureBytes(f->width, f->height) > kMaxPictureBytes) {
            d.ForgetFrames();
            d.Error = "The movie's picture has an unusable size.";
            return false;
        }
        d.ToRgb(d.Scaler, f, width, height, out);
        if (shown) {
            const double t = d.Clock.SecondsOf(d.CurPts);
            *shown = d.Clock.Variable()
                         ? int64_t(std::lower_bound(d.Clock.List->Times.begin(), d.Clock.List->Times.end(), d.CurPts) -
                                   d.Clock.List->Times.begin())
                         : std::max<int64_t>(0, int64_t(std::ceil(t * d.Clock.Fps() - 0.25 - 1e-9)));
        }
        // The pictures between key frames were not decoded: nothing held can be decoded on from.
        d.ForgetFrames();
    } catch (const MediaError& e) {
        if (d.Dec) d.Dec->KeysOnly = false;
        d.ForgetFrames();
        d.Error = e.what();
        return false;
    }
    return true;
}

bool TMovieReader::FrameAt(int64_t frame, int width, int height, TRgbPicture& out) {
    const double rate = StreamFrameRate(Impl->VideoStream);
    if (rate <= 0) {
        Impl->Error = Impl->In ? "The movie has no usable frame rate." : "No movie is open.";
        return false;
    }
    TPictureRequest request;
    request.Frame = std::max<int64_t>(0, frame);
    request.Width = width;
    request.Height = height;
    return PictureAt(request, out);
}

double TMovieReader::TimeOfPosition(double position) const {
    const TFrameClock& clock = Impl->OpenClock;
    if (!clock.Variable()) {
        const double rate = StreamFrameRate(Impl->VideoStream);
        return rate > 0 ? position / rate : 0;
    }
    // A position between frames shows the frame it is within a quarter of, as at a constant rate.
    return clock.TimeOfFrame(std::max<int64_t>(0, int64_t(std::floor(position + 0.25))));
}

TMovieReader::TKeyFrames TMovieReader::KeyFrames(const std::atomic<bool>* cancel) {
    TImpl& d = *Impl;
    TKeyFrames out;
    const AVStream* vs = d.Stream(d.VideoStream);
    if (!vs) return out;
    // Times count from the first listed picture, else from the stream's start (as the facts' times do).
    TFrameClock clock = d.OpenClock;
    if (!clock.List) clock.Origin = vs->start_time != AV_NOPTS_VALUE ? vs->start_time : 0;
    TKeyStamps keys;
    try {
        keys = ReadKeyStamps(*d.In, d.VideoStream, clock, cancel);
    } catch (const MediaError& e) {
        out.Error = e.what();
    }
    // The demuxer has moved: the next picture is found by a seek.
    d.ForgetFrames();
    d.AtStart = false;
    if (!out.Error.empty()) return out;
    out.PacketsRead = keys.PacketsRead;
    out.Cancelled = keys.Cancelled;
    const int64_t count = Facts().FrameCount;
    for (const int64_t stamp : keys.Stamps) {
        int64_t frame;
        if (clock.Variable()) {
            const auto& times = clock.List->Times;
            frame = std::lower_bound(times.begin(), times.end(), stamp) - times.begin();
        } else {
            // The first frame whose time shows this picture (the clock's quarter-frame tolerance).
            frame = int64_t(std::ceil(clock.SecondsOf(stamp) * clock.Fps() - 0.25 - 1e-9));
        }
        if (frame < 0 || frame >= count) continue;  // before the first picture shown, or after the end
        if (out.Frames.empty() || out.Frames.back() != frame) out.Frames.push_back(frame);
    }
    return out;
}

bool TMovieReader::Cancelled() const { return Impl->Cancelled; }

const std::string& TMovieReader::LastError() const { return Impl->Error; }

TMovieReader::TStats TMovieReader::Stats() const {
    TStats s = Impl->Stats;
    if (Impl->Dec) {
        s.Seeks += Impl->Dec->Seeks();
        s.FramesDecoded += Impl->Dec->FramesDecoded();
    }
    return s;
}

}  // namespace media
