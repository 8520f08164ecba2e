// The frames around a copy's cuts (media/CopyParts.h): decoded from the
// movie and re-encoded with its own codec, a part at a time, ahead of the
// writer.
#include "media/CopyParts.h"

#include "media/CopyBitstream.h"
#include "media/CopyCutParts.h"
#include "media/FrameDecoder.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace media::copycut {

namespace {

const char* X264Profile(int profile) {
    switch (profile & ~(FF_PROFILE_H264_CONSTRAINED | FF_PROFILE_H264_INTRA)) {
        case FF_PROFILE_H264_BASELINE: return "baseline";
        case FF_PROFILE_H264_MAIN: return "main";
        case FF_PROFILE_H264_HIGH: return "high";
        case FF_PROFILE_H264_HIGH_10: return "high10";
        case FF_PROFILE_H264_HIGH_422: return "high422";
        case FF_PROFILE_H264_HIGH_444_PREDICTIVE: return "high444";
        default: return nullptr;
    }
}

const char* X265Profile(int profile) {
    switch (profile) {
        case FF_PROFILE_HEVC_MAIN: return "main";
        case FF_PROFILE_HEVC_MAIN_10: return "main10";
        default: return nullptr;  // range extensions: x265 picks by pixel format
    }
}

}  // namespace

// An encoder for the frames around the cut: the source's codec, profile,
// level, size, pixel format, colour tags and pixel shape, at a quality well
// above what the eye tells from the source. Measured on real footage
// (hach_flashmob.mkv, frames 100 to 160), the worst frame's luma PSNR against
// the source: x264 veryfast CRF 16 38.5 dB, faster CRF 14 41.0 dB (9 % more
// bytes, as fast); x265 faster CRF 18 36.2 dB, CRF 12 41.0 dB (75 % more
// bytes for the few frames around the cut). The copy promises 40 dB.
// ownId >= 0 (H.264): the parameter sets go to the extradata only, under that number.
AvCodecContextPtr OpenSameCodecEncoder(const AVStream* st, const AVFrame* f, const TFrameClock& clock, int ownId,
                                       int threads) {
    const AVCodecParameters* par = st->codecpar;
    const bool hevc = IsHevc(par);
    const AVCodec* codec = SameCodecEncoder(par);
    if (!codec) throw MediaError(std::string("The encoder ") + (hevc ? "libx265" : "libx264") + " is not available in this installation.");
    AvCodecContextPtr enc(avcodec_alloc_context3(codec));
    if (!enc) throw std::bad_alloc();
    enc->width = f->width;
    enc->height = f->height;
    enc->pix_fmt = static_cast<AVPixelFormat>(f->format);
    enc->time_base = clock.TimeBase;
    enc->framerate = clock.Rate;
    enc->sample_aspect_ratio = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : par->sample_aspect_ratio;
    enc->color_range = f->color_range != AVCOL_RANGE_UNSPECIFIED ? f->color_range : par->color_range;
    enc->color_primaries = f->color_primaries != AVCOL_PRI_UNSPECIFIED ? f->color_primaries : par->color_primaries;
    enc->color_trc = f->color_trc != AVCOL_TRC_UNSPECIFIED ? f->color_trc : par->color_trc;
    enc->colorspace = f->colorspace != AVCOL_SPC_UNSPECIFIED ? f->colorspace : par->color_space;
    enc->chroma_sample_location = par->chroma_location;
    enc->field_order = AV_FIELD_PROGRESSIVE;
    enc->thread_count = threads;
    if (par->level > 0 && !hevc) enc->level = par->level;
    std::string params;
    if (hevc) {
        if (const char* p = X265Profile(par->profile)) av_opt_set(enc->priv_data, "profile", p, 0);
        av_opt_set(enc->priv_data, "preset", "faster", 0);
        av_opt_set(enc->priv_data, "crf", "12", 0);
        // No sample adaptive offset: x265 fills part of its statistics from
        // memory it never set, so the same frames would not always give the
        // same stream.
        params = "log-level=error:open-gop=0:sao=0";
        // hvc1: the sets go to the extradata only (renumbered by THevcRenumber).
        if (ownId >= 0) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (par->level > 0) params += ":level-idc=" + std::to_string(par->level / 30) + "." + std::to_string(par->level % 30 / 3);
        av_opt_set(enc->priv_data, "x265-params", params.c_str(), 0);
    } else {
        if (const char* p = X264Profile(par->profile)) av_opt_set(enc->priv_data, "profile", p, 0);
        av_opt_set(enc->priv_data, "preset", "faster", 0);
        av_opt_set(enc->priv_data, "crf", "14", 0);
        if (ownId >= 0) {
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            av_opt_set(enc->priv_data, "x264-params", ("sps-id=" + std::to_string(ownId)).c_str(), 0);
        }
    }
    const int rc = avcodec_open2(enc.get(), codec, nullptr);
    if (rc < 0)
        throw MediaError(std::string("The frames around the cut can not be re-encoded with ") + codec->name + " (" +
                         std::to_string(f->width) + " x " + std::to_string(f->height) + ", " +
                         (av_get_pix_fmt_name(enc->pix_fmt) ? av_get_pix_fmt_name(enc->pix_fmt) : "?") +
                         "): " + AvErrorText(rc));
    return enc;
}

namespace {

// Decodes the frames of `cut` stamped from..to-1 out of `in` and encodes them
// as a part of their own (the first an IDR), handing each packet to
// onPacket(AVPacket*) with its duration set, and the count of frames sent to
// the encoder to onFrame(int64_t); false when stopped part-way (`stop()` came
// true; what was encoded is flushed out). Throws when fewer than `expected`
// frames came.
template <class TStop, class TOnPacket, class TOnFrame>
bool EncodePart(const TCopyVideo& job, TInputFile& in, const TCutPoints& cut, int64_t from, int64_t to, int64_t expected,
                int threads, TStop stop, TOnPacket onPacket, TOnFrame onFrame) {
    const AVStream* st = in.Format->streams[cut.VideoStream];
    TFrameDecoder dec(in, cut.VideoStream, cut.Clock.FrameTicks, cut.Clock.Origin, threads);
    const int64_t startTicks = st->start_time != AV_NOPTS_VALUE ? st->start_time : cut.Clock.Origin;
    AvFramePtr f = MakeFrame();
    bool have = dec.SeekTo(from, startTicks, f.get());
    if (dec.SeekFailed()) throw MediaError("Seeking in the movie failed.");
    // Pictures nothing refers to are not decoded on the way to the part.
    dec.SkipBefore(from);
    AvCodecContextPtr enc;
    auto packet = [&](AVPacket* pkt) {
        if (pkt->duration <= 0) pkt->duration = cut.Clock.FrameTicks;
        onPacket(pkt);
    };
    int64_t done = 0;
    bool stopped = false;
    while (have && f->pts < to) {
        if (stop()) {
            stopped = true;
            break;
        }
        if (f->pts >= from) {
            if (!enc) {
                enc = OpenSameCodecEncoder(st, f.get(), cut.Clock, cut.OwnParameterSetId, threads);
                if (enc->has_b_frames > kEncoderReorderDepth)
                    throw MediaError("The encoder for the frames around the cut reorders them more than expected.");
                if (cut.OwnParameterSetId > 0 &&
                    std::string(reinterpret_cast<const char*>(enc->extradata), size_t(std::max(0, enc->extradata_size))) !=
                        job.OwnParameterSets)
                    throw MediaError("The encoder's parameter sets differ from the ones written for it.");
            }
            if (f->width != enc->width || f->height != enc->height || f->format != enc->pix_fmt)
                throw MediaError("The movie's picture size or format changes next to the cut; it can not be re-encoded as one part.");
            f->pict_type = AV_PICTURE_TYPE_NONE;
            EncodeFrame(enc.get(), f.get(), packet);
            ++done;
            onFrame(done);
        }
        av_frame_unref(f.get());
        have = dec.Next(f.get());
    }
    // Stopped part-way: what was encoded so far is flushed out, a part of its own.
    if (enc) EncodeFrame(enc.get(), nullptr, packet);
    if (stopped) return false;
    if (done != expected)
        throw MediaError("Only " + std::to_string(done) + " of the " + std::to_string(expected) +
                         " pictures next to the cut could be decoded.");
    return true;
}

}  // namespace

TPartEncoders::TPartEncoders(TCopyVideo& job, TShared& shared, std::vector<TPart> parts)
    : FJob(job), FShared(shared), FParts(std::move(parts)) {
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int workers = std::min({cores, 4, int(FParts.size())});
    // Side by side, each encoder and decoder gets its share of the cores.
    FThreads = workers > 1 ? std::max(1, cores / workers) : 0;
    FAhead = size_t(workers) + 1;
    for (int i = 0; i < workers; ++i) FWorkers.emplace_back([this] { Work(); });
}

TPartEncoders::~TPartEncoders() {
    {
        std::lock_guard lock(FMutex);
        FAbort = true;
    }
    FCv.notify_all();
    for (auto& w : FWorkers) w.join();
}

TPartEncoders::TPart* TPartEncoders::Take(size_t index) {
    std::unique_lock lock(FMutex);
    FWanted = index;
    FCv.notify_all();
    TPart& part = FParts[index];
    // A timed wait: a stop raises the shared flag without telling us. After a
    // stop, a part being encoded still comes (its frames so far).
    while (!part.Ready && !(FShared.ShouldEnd() && index >= FNext)) {
        FCv.wait_for(lock, std::chrono::milliseconds(20));
        FJob.FramesAhead = part.Encoded.load();
    }
    FJob.FramesAhead = 0;
    if (!part.Ready) return nullptr;
    if (part.Error) std::rethrow_exception(part.Error);
    return &part;
}

void TPartEncoders::Work() {
    std::optional<TInputFile> in;  // this thread's own reader
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(FMutex);
            FCv.wait(lock, [&] { return FAbort || FNext >= FParts.size() || FNext < FWanted + FAhead; });
            if (FAbort || FNext >= FParts.size()) return;
            index = FNext++;
        }
        TPart& part = FParts[index];
        std::vector<AvPacketPtr> packets;
        std::exception_ptr error;
        bool finished = false;
        try {
            if (!in) in = TInputFile::Open(part.Cut->Path);
            finished = EncodePart(FJob, *in, *part.Cut, part.From, part.To, part.Expected, FThreads,
                                  [this] { return Stop(); }, [&](AVPacket* pkt) {
                                      AvPacketPtr kept = MakePacket();
                                      av_packet_move_ref(kept.get(), pkt);
                                      packets.push_back(std::move(kept));
                                  }, [&](int64_t encoded) { part.Encoded = encoded; });
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(FMutex);
            part.Packets = std::move(packets);
            part.Stopped = !finished && !error;
            part.Error = error;
            part.Ready = true;
        }
        FCv.notify_all();
        if (error || part.Stopped) return;
    }
}

}  // namespace media::copycut
