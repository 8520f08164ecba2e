// HDR sources (PQ and HLG, BT.2020) are shown and converted as SDR BT.709:
// the grey steps of a generated movie come out of the preview, the F8
// snapshot and an MP4 output within Delta E 5 (CIE76) of the same movie
// tone-mapped by the ffmpeg command line (zscale + tonemap=hable), and a
// lossless output is the preview's picture. A same-as-source copy keeps the
// HDR description and its side data.
#include "RenderTestUtil.h"

#include "capture/Snapshot.h"
#include "convert/RenderClip.h"
#include "media/Compressors.h"
#include "media/MovieReader.h"
#include "media/Scaler.h"
#include "tests/capture/ImageReaders.h"
#include "tests/fixtures/TestMovie.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>

namespace {

namespace fs = std::filesystem;
using rendertest::TTestHost;
using TRgb = std::vector<uint8_t>;  // tightly packed, top-down RGB rows

constexpr int kWidth = 256, kHeight = 144, kFrames = 6, kFrame = 2;

// The reference: the command line's usual HDR to SDR chain, made RGB as a
// BT.709 video-range picture is shown.
const char* const kReferenceChain =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,scale=in_color_matrix=bt709:in_range=tv,format=rgb24";

struct TLab {
    double L = 0, A = 0, B = 0;
};

// CIE L*a*b* (D65) of an sRGB colour: SDR pictures as a screen shows them.
TLab LabOf(double r, double g, double b) {
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double R = linear(r), G = linear(g), B = linear(b);
    const double x = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
    const double y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    const double z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double DeltaE76(const TLab& a, const TLab& b) {
    return std::sqrt((a.L - b.L) * (a.L - b.L) + (a.A - b.A) * (a.A - b.A) + (a.B - b.B) * (a.B - b.B));
}

// The mean colour of each grey step, in the middle of its column in the rows
// above the number bands.
std::vector<TLab> Steps(const TRgb& rgb, int w, int h) {
    std::vector<TLab> labs;
    const auto& steps = testmovie::HdrGreySteps();
    const int n = int(steps.size());
    const int y0 = int(h * testmovie::kHdrStepsBottom * 0.25), y1 = int(h * testmovie::kHdrStepsBottom * 0.75);
    for (int i = 0; i < n; ++i) {
        const int x0 = w * i / n + w / n / 4, x1 = w * (i + 1) / n - w / n / 4;
        double sum[3] = {0, 0, 0};
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++count)
                for (int c = 0; c < 3; ++c) sum[c] += rgb[(std::size_t(y) * w + x) * 3 + c];
        labs.push_back(LabOf(sum[0] / count, sum[1] / count, sum[2] / count));
    }
    return labs;
}

// The largest Delta E of a picture's steps against the reference's.
double WorstDeltaE(const TRgb& rgb, int w, int h, const std::vector<TLab>& reference, const std::string& what) {
    const std::vector<TLab> got = Steps(rgb, w, h);
    double worst = 0;
    std::string line;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double d = DeltaE76(got[i], reference[i]);
        worst = std::max(worst, d);
        char buf[48];
        std::snprintf(buf, sizeof buf, " %.1f/%.1f", got[i].L, reference[i].L);
        line += buf;
    }
    std::printf("[ L* ] %s (ours/reference):%s; worst Delta E %.2f\n", what.c_str(), line.c_str(), worst);
    return worst;
}

// Frame `frame` of a file as RGB at its own size: decoded with libavcodec and
// made RGB by the engine's scaler (tone-mapped when it is HDR).
TRgb DecodedFrame(const std::string& path, int frame, int* w, int* h) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return {};
    media::AvFormatInputPtr fmt(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return {};
    const int vs = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0) return {};
    const AVCodec* codec = avcodec_find_decoder(raw->streams[vs]->codecpar->codec_id);
    if (!codec) return {};
    media::AvCodecContextPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), raw->streams[vs]->codecpar);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return {};
    media::TScaler scaler;
    media::AvPacketPtr pkt = media::MakePacket();
    media::AvFramePtr f = media::MakeFrame();
    int n = 0;
    TRgb out;
    auto drain = [&] {
        while (out.empty() && avcodec_receive_frame(dec.get(), f.get()) == 0) {
            if (n++ != frame) continue;
            *w = f->width;
            *h = f->height;
            media::AvFramePtr rgb = scaler.Scale(f.get(), f->width, f->height, AV_PIX_FMT_RGB24);
            out.resize(std::size_t(f->width) * f->height * 3);
            for (int y = 0; y < f->height; ++y)
                std::memcpy(out.data() + std::size_t(y) * f->width * 3,
                            rgb->data[0] + std::ptrdiff_t(y) * rgb->linesize[0], std::size_t(f->width) * 3);
        }
    };
    while (out.empty() && av_read_frame(raw, pkt.get()) >= 0) {
        if (pkt->stream_index == vs && avcodec_send_packet(dec.get(), pkt.get()) >= 0) drain();
        av_packet_unref(pkt.get());
    }
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return out;
}

double Psnr(const TRgb& a, const TRgb& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

struct THdrCase {
    const char* Name;
    const char* Transfer;  // the source's, by FFmpeg name
};
void PrintTo(const THdrCase& c, std::ostream* os) { *os << c.Name; }

class HdrSources : public ::testing::TestWithParam<THdrCase> {
protected:
    void SetUp() override { Dir = testmovie::MakeTempDir("fw-hdr"); }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(Dir);
    }
    // A small 10-bit HEVC movie in the case's transfer, BT.2020.
    std::string MakeSource(bool metadata) {
        testmovie::TMovieSpec spec;
        spec.Container = "mp4";
        spec.VideoCodec = "libx265";
        spec.PixelFormat = "yuv420p10le";
        spec.Transfer = GetParam().Transfer;
        spec.HdrMetadata = metadata;
        spec.Width = kWidth;
        spec.Height = kHeight;
        spec.Frames = kFrames;
        spec.GopSize = 3;
        const std::string path = Dir + "/src.mp4";
        testmovie::MakeTestMovie(path, spec);
        return path;
    }
    std::string Dir;
};

TEST_P(HdrSources, PreviewSnapshotAndOutputAreToneMappedLikeTheReference) {
    const std::string src = MakeSource(false);

    std::string raw;
    ASSERT_EQ(rendertest::Run("ffmpeg -nostdin -v error -i '" + src + "' -vf \"select=eq(n\\," +
                                  std::to_string(kFrame) + ")," + kReferenceChain +
                                  "\" -frames:v 1 -f rawvideo -",
                              &raw),
              0);
    ASSERT_EQ(raw.size(), std::size_t(kWidth) * kHeight * 3);
    const std::vector<TLab> reference = Steps(TRgb(raw.begin(), raw.end()), kWidth, kHeight);
    // The steps are told apart after the mapping (the test sees a wrong mapping).
    for (std::size_t i = 1; i < reference.size(); ++i) EXPECT_GT(reference[i].L, reference[i - 1].L + 1) << i;

    // The preview.
    media::TMovieReader reader;
    ASSERT_TRUE(reader.Open(src)) << reader.LastError();
    const double rate = reader.Facts().FrameRate;
    media::TMovieReader::TPictureRequest request;
    request.Seconds = reader.TimeOfPosition(kFrame);
    request.Width = kWidth;
    request.Height = kHeight;
    media::TRgbPicture preview;
    ASSERT_TRUE(reader.PictureAt(request, preview)) << reader.LastError();
    EXPECT_EQ(testmovie::ReadFrameNumber(preview.Rgb.data(), kWidth, kHeight), kFrame);
    EXPECT_LE(WorstDeltaE(preview.Rgb, kWidth, kHeight, reference, "preview"), 5);

    // The F8 snapshot (a JPEG).
    const std::string shot = Dir + "/shot.jpg";
    const TSnapshotResult saved =
        SaveSnapshotAs(QString::fromStdString(src), kWidth, kHeight, kFrame, QString::fromStdString(shot));
    ASSERT_EQ(saved.Outcome, TSnapshotResult::Saved) << saved.Error.toStdString();
    const TDecodedImage image = ReadJpeg(shot);
    ASSERT_EQ(image.Error, "");
    EXPECT_EQ(testmovie::ReadFrameNumber(image.Rgb.data(), image.Width, image.Height), kFrame);
    EXPECT_LE(WorstDeltaE(image.Rgb, image.Width, image.Height, reference, "snapshot"), 5);

    // An SDR output mode (MP4: H.264, BT.709), tagged as what it holds.
    const std::string mp4 = Dir + "/out.mp4";
    {
        TTestHost host;
        ASSERT_TRUE(RenderClip(host, QString::fromStdString(src), QString::fromStdString(mp4), 0, 0, 0, rate, 0,
                               kFrames, TClipFormat::Mp4))
            << host.FailureReason.toStdString();
    }
    const auto streams = rendertest::Probe(mp4, false);
    ASSERT_GE(streams.size(), 1u);
    EXPECT_EQ(rendertest::Str(streams[0], "color_transfer"), "bt709");
    EXPECT_EQ(rendertest::Str(streams[0], "color_primaries"), "bt709");
    EXPECT_EQ(rendertest::Str(streams[0], "color_space"), "bt709");
    int w = 0, h = 0;
    const TRgb output = DecodedFrame(mp4, kFrame, &w, &h);
    ASSERT_EQ(w, kWidth);
    ASSERT_EQ(h, kHeight);
    EXPECT_EQ(testmovie::ReadFrameNumber(output.data(), w, h), kFrame);
    EXPECT_LE(WorstDeltaE(output, w, h, reference, "MP4 output"), 5);

    // Preview = output: a lossless output (FFV1 in AVI) holds the preview's picture.
    const std::string avi = Dir + "/out.avi";
    {
        TTestHost host;
        host.Settings.WithAudio = false;
        host.Settings.VideoCompressor = media::BindCompressorByName(media::TCompressorCategory::Video, "FFV1 lossless");
        ASSERT_TRUE(host.Settings.VideoCompressor);
        ASSERT_TRUE(RenderClip(host, QString::fromStdString(src), QString::fromStdString(avi), kWidth, kHeight, 0,
                               rate, 0, kFrames, false))
            << host.FailureReason.toStdString();
    }
    const TRgb lossless = DecodedFrame(avi, kFrame, &w, &h);
    const double psnr = Psnr(lossless, preview.Rgb);
    std::printf("[ psnr ] lossless output against the preview: %.2f dB\n", psnr);
    EXPECT_GE(psnr, 45);
}

// A same-as-source copy is no SDR output: the pictures stay HDR, and the
// description (transfer, primaries, matrix) and the mastering display and
// light level side data stay with them.
TEST_P(HdrSources, SameAsSourceCopyKeepsHdrAndItsMetadata) {
    const std::string src = MakeSource(true);
    const std::string out = Dir + "/copy.mp4";
    TTestHost host;
    ASSERT_TRUE(RenderClip(host, QString::fromStdString(src), QString::fromStdString(out), 0, 0, 0, 25, 1, kFrames,
                           TClipFormat::Copy))
        << host.FailureReason.toStdString();
    const auto streams = rendertest::Probe(out, false);
    ASSERT_GE(streams.size(), 1u);
    EXPECT_EQ(rendertest::Str(streams[0], "color_transfer"), GetParam().Transfer);
    EXPECT_EQ(rendertest::Str(streams[0], "color_primaries"), "bt2020");
    EXPECT_EQ(rendertest::Str(streams[0], "color_space"), "bt2020nc");
    EXPECT_EQ(rendertest::Str(streams[0], "pix_fmt"), "yuv420p10le");

    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, out.c_str(), nullptr, nullptr), 0);
    media::AvFormatInputPtr fmt(raw);
    ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
    const int vs = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(vs, 0);
    size_t size = 0;
    const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(
        av_stream_get_side_data(raw->streams[vs], AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size));
    ASSERT_TRUE(mastering) << "no mastering display metadata";
    EXPECT_EQ(av_cmp_q(mastering->max_luminance, AVRational{1000, 1}), 0);
    EXPECT_EQ(av_cmp_q(mastering->display_primaries[0][0], AVRational{35400, 50000}), 0);
    const auto* light = reinterpret_cast<const AVContentLightMetadata*>(
        av_stream_get_side_data(raw->streams[vs], AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size));
    ASSERT_TRUE(light) << "no content light level";
    EXPECT_EQ(light->MaxCLL, 1000u);
    EXPECT_EQ(light->MaxFALL, 400u);
}

INSTANTIATE_TEST_SUITE_P(Transfers, HdrSources,
                         ::testing::Values(THdrCase{"Pq", "smpte2084"}, THdrCase{"Hlg", "arib-std-b67"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
