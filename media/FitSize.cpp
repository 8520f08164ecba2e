#include "media/FitSize.h"

#include "media/EncoderChoice.h"
#include "media/RenderGraph.h"
#include "media/RenderMeta.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace media {

namespace {

// The share of the limit the passes aim at: the middle of what a pass lands
// on (within a few per cent) stays inside [90 %, 100 %].
constexpr double kAim = 0.95;
// Passes at most: one to learn, then those that write the file.
constexpr int kMaxPasses = 5;

// What the container adds per packet: MP4's sample tables (size, time,
// chunk and sync entries, about 12 bytes a sample at most), WebM's block
// headers, clusters and cues (about 16). Plus the headers themselves.
int64_t ContainerBytes(TOutputFormat f, int64_t videoPackets, int64_t soundPackets) {
    const int64_t perPacket = std::string(WebCodecs(f).Muxer) == "mp4" ? 12 : 16;
    return 4096 + perPacket * (videoPackets + soundPackets);
}

}  // namespace

double MinBitsPerPixel(TOutputFormat format) { return format == TOutputFormat::Mp4 ? 0.02 : 0.012; }

std::string MegabytesText(int64_t bytes) { return ShortNumber(double(bytes) / 1e6, 3) + " MB"; }

TSizeBudget PlanSizeBudget(const TFitInput& in) {
    TSizeBudget b;
    const double seconds = std::max(in.Seconds, 1e-3);
    const std::string limit = MegabytesText(in.MaxBytes);
    const std::string length = ShortNumber(seconds, 1) + " seconds";
    // Sound encoders average their rate over the clip; a little room for
    // their swings (and AAC's priming) is kept.
    const int64_t soundPackets = in.Sound ? std::llround(seconds * 50) : 0;
    b.SoundBytes = in.Sound ? std::llround(double(in.SoundKbps) * 1000 / 8 * seconds * 1.02) + 1024 : 0;
    b.OverheadBytes = ContainerBytes(in.Format, in.Frames, soundPackets);
    b.VideoBytes = std::llround(double(in.MaxBytes) * kAim) - b.SoundBytes - b.OverheadBytes;
    if (b.VideoBytes <= 0)
        throw MediaError("The clip (" + length + ") can not fit in " + limit + ": its sound alone at " +
                         std::to_string(in.SoundKbps) + " kb/s takes " + MegabytesText(b.SoundBytes) +
                         ". Choose a larger limit, a shorter clip, or less or no sound.");
    b.VideoBitRate = std::llround(double(b.VideoBytes) * 8 / seconds);
    const double fps = double(std::max<int64_t>(1, in.Frames)) / seconds;
    const double pixels = double(std::max(1, in.Width)) * std::max(1, in.Height);
    b.BitsPerPixel = double(b.VideoBitRate) / (pixels * fps);
    const double floor = MinBitsPerPixel(in.Format);
    if (b.BitsPerPixel < floor) {
        const int64_t neededKbps = std::llround(floor * pixels * fps / 1000);
        throw MediaError("The clip (" + length + ", " + std::to_string(in.Width) + " x " + std::to_string(in.Height) +
                         ") can not fit in " + limit + " at a watchable quality: it would leave " +
                         std::to_string(b.VideoBitRate / 1000) + " kb/s for the picture, and it needs at least " +
                         std::to_string(neededKbps) +
                         " kb/s. Choose a larger limit, a shorter clip or a smaller frame size.");
    }
    return b;
}

TFitInput FitInputOf(const TRenderClip& clip, const TOutputSpec& spec) {
    TFitInput in;
    in.MaxBytes = spec.Web.MaxBytes;
    in.Format = spec.Format;
    in.Frames = 0;
    if (clip.Ranges.size() > 1)
        for (const auto& r : clip.Ranges) in.Frames += r.End - r.First;
    else
        in.Frames = clip.EndFrame - clip.FirstFrame;
    in.Seconds = double(in.Frames) / clip.FrameRate;
    in.Width = clip.Width;
    in.Height = clip.Height;
    TInputFile file = TInputFile::Open(clip.Source);
    const int vs = file.FirstVideoStream();
    if (vs >= 0) {
        const AVStream* st = file.Format->streams[vs];
        const AVRational rate = StreamFrameRate(st);
        // The output keeps the source's rate: its frames over the span.
        if (UsableFrameRate(rate)) in.Frames = std::max<int64_t>(1, std::llround(in.Seconds * av_q2d(rate)));
        if (in.Width == 0 && in.Height == 0) std::tie(in.Width, in.Height) = SourcePictureSize(st, ShapeOfStream(st));
    }
    const int as = clip.AudioTrack >= 0 ? AudioStreamByNumber(file.Format.get(), clip.AudioTrack) : file.FirstAudioStream();
    in.Sound = clip.Sound != TRenderClip::TSound::None && as >= 0;
    const TWebCodecs& c = WebCodecs(spec.Format, spec.Web.AacSound);
    in.SoundKbps = spec.Web.AudioKbps > 0 ? spec.Web.AudioKbps : c.DefaultKbps;
    return in;
}

int64_t CorrectedBitRate(int64_t maxBytes, int64_t rate, int64_t videoBytes, int64_t otherBytes) {
    const double want = double(maxBytes) * kAim - double(otherBytes);
    if (videoBytes <= 0 || want <= 0) return rate;
    // Encoders do not answer a change of rate one to one; a larger step than
    // asked for would swing past the range, so it is not amplified.
    return std::max<int64_t>(1000, std::llround(double(rate) * want / double(videoBytes)));
}

}  // namespace media

namespace media {

namespace {

// The statistics file of two H.264 passes, in the temporary folder under a
// name of this process; x264 adds ".mbtree" and writes both under ".temp"
// first. All of them go when this does.
class TPassLog {
public:
    TPassLog() {
        static std::atomic<unsigned> counter{0};
        Path = (std::filesystem::temp_directory_path() /
                ("framewhisk-pass-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log"))
                   .string();
    }
    ~TPassLog() {
        std::error_code ec;
        for (const char* tail : {"", ".temp", ".mbtree", ".mbtree.temp"}) std::filesystem::remove(Path + tail, ec);
    }
    TPassLog(const TPassLog&) = delete;
    TPassLog& operator=(const TPassLog&) = delete;
    std::string Path;
};

int64_t FileBytes(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace

TFitResult RunFitPasses(const TRenderClip& clip, const TOutputSpec& output, const TSizeBudget& budget,
                        const TRunFitPass& run) {
    TFitResult r;
    const int64_t limit = output.Web.MaxBytes;
    TPassLog log;
    TOutputSpec o = output;
    o.Web.VideoBitRate = std::min(budget.VideoBitRate, MaxVideoBitRate(o.Format));
    o.Web.PassLog = log.Path;
    o.Web.Pass = 1;
    // The first pass only measures the picture: no sound, no file.
    TRenderClip quiet = clip;
    quiet.Sound = TRenderClip::TSound::None;
    const TFitPassEnd first = run(quiet, o, 1);
    r.End = first.End;
    if (first.End != TGraphEnd::Done) return r;
    if (IsAv1Format(o.Format)) {
        o.Web.Pass = 0;
        o.Web.VideoBitRate = std::min(MaxVideoBitRate(o.Format),
                                      CorrectedBitRate(limit, budget.VideoBitRate, first.VideoBytes,
                                                       budget.SoundBytes + budget.OverheadBytes));
    } else {
        o.Web.Pass = 2;
        o.Web.PassStats = first.Stats;
    }
    // The passes that write the file: the second, and while it misses the
    // range a few more, each at a rate found from the ones before (secant
    // through the last two, kept between the rates known to give too much
    // and too little).
    struct TPoint {
        int64_t Rate, VideoBytes;
    };
    std::vector<TPoint> points;
    if (IsAv1Format(o.Format)) points.push_back({std::min(budget.VideoBitRate, MaxVideoBitRate(o.Format)), first.VideoBytes});
    int64_t below = 0, above = 0;  // rates that gave too small and too large a file
    int64_t size = -1;
    for (int pass = 2; pass <= kMaxPasses; ++pass) {
        const TFitPassEnd last = run(clip, o, pass);
        r.End = last.End;
        r.FileWritten = last.End == TGraphEnd::Done || last.End == TGraphEnd::Stopped;
        if (last.End != TGraphEnd::Done) return r;
        size = FileBytes(output.FileName);
        if (size < 0 || SizeFits(size, limit)) break;
        const int64_t rate = o.Web.VideoBitRate;
        // Short clips under a large limit: the encoder's highest rate still
        // gives less, and more passes would give the same.
        if (size < limit && rate >= MaxVideoBitRate(o.Format)) break;
        (size > limit ? above : below) = rate;
        points.push_back({rate, last.VideoBytes});
        const double want = double(limit) * kAim - double(size - last.VideoBytes);
        int64_t next = CorrectedBitRate(limit, rate, last.VideoBytes, size - last.VideoBytes);
        if (points.size() >= 2) {
            const TPoint& p = points[points.size() - 2];
            const TPoint& q = points.back();
            if (q.Rate != p.Rate && (q.VideoBytes - p.VideoBytes) * (q.Rate - p.Rate) > 0)
                next = q.Rate + std::llround((want - double(q.VideoBytes)) * double(q.Rate - p.Rate) /
                                             double(q.VideoBytes - p.VideoBytes));
        }
        if (below > 0 && above > 0 && (next <= below || next >= above)) next = (below + above) / 2;
        else if (below > 0 && next <= below) next = below + below / 8;
        else if (above > 0 && next >= above) next = above - above / 8;
        o.Web.VideoBitRate = std::clamp<int64_t>(next, 1000, MaxVideoBitRate(o.Format));
    }
    if (size > limit)
        r.Error = "The clip came to " + MegabytesText(size) + ", over the limit of " + MegabytesText(limit) +
                  ": the encoder could not come down to the rate. Choose a larger limit or a smaller frame size.";
    else if (size >= 0 && !SizeFits(size, limit))
        r.Notice = "The clip came to " + MegabytesText(size) + ", less than 90 % of the " + MegabytesText(limit) +
                   " limit: its pictures needed fewer bits than the limit allows.";
    return r;
}

}  // namespace media
