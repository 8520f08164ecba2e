// Fit to a size: MP4, WebM and AV1 clips with a size limit land within
// [0.9 x limit, limit] over a table of limits and lengths (scaled down from
// 8 and 25 MB on 10 s .. 5 min so the passes take a moment; the full table is
// in bench/convert), keep every frame, and count both passes in one progress
// from 0 to the end; a clip that can not fit is refused before anything is
// encoded, also by fwmedia render --max-size.
#include "RenderTestUtil.h"

#include "media/ClipJob.h"
#include "tests/fixtures/TestMovie.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>
#include <ostream>

namespace {

namespace fs = std::filesystem;
constexpr double kRate = 25;

struct TRun {
    media::TJobEnd End;
    bool Planned = false;
    std::vector<std::pair<int64_t, int64_t>> Progress;  // done, total
    std::vector<std::string> Notices;
};

TRun RunJob(media::TClipJobSpec spec) {
    TRun run;
    std::mutex m;
    media::TJobEvents e;
    e.Plan = [&](const media::TJobPlan&) {
        std::lock_guard l(m);
        run.Planned = true;
    };
    e.Progress = [&](const media::TJobProgress& p) {
        std::lock_guard l(m);
        run.Progress.emplace_back(p.Done, p.Total);
    };
    e.End = [&](const media::TJobEnd& x) {
        std::lock_guard l(m);
        run.End = x;
    };
    e.Notice = [&](const media::TJobNotice& n) {
        std::lock_guard l(m);
        run.Notices.push_back(n.Text);
    };
    auto job = media::StartClipJob(std::move(spec), e);
    job->Wait();
    return run;
}

media::TClipJobSpec Spec(const std::string& src, const std::string& out, media::TOutputFormat format, int frames,
                         int64_t maxBytes) {
    media::TClipJobSpec s;
    s.Source = src;
    s.FirstFrame = 0;
    s.EndFrame = frames;
    s.FrameRate = kRate;
    s.Output.FileName = out;
    s.Output.Format = format;
    s.Output.Web.MaxBytes = maxBytes;
    s.WithAudio = true;
    return s;
}

class FitTest : public ::testing::Test {
protected:
    void SetUp() override { Dir = testmovie::MakeTempDir("fw-render-fit"); }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(Dir);
    }
    // A movie with grain, so that the encoders can be held to a rate, and a tone.
    std::string Movie(int frames, int width = 160, int height = 120) {
        const std::string path = Dir + "/grain-" + std::to_string(frames) + "-" + std::to_string(width) + ".avi";
        if (fs::exists(path)) return path;
        testmovie::TMovieSpec s;
        s.Container = "avi";
        s.VideoCodec = "mjpeg";
        s.AudioCodec = "pcm_s16le";
        s.Frames = frames;
        s.Width = width;
        s.Height = height;
        s.Noise = true;
        testmovie::MakeTestMovie(path, s);
        return path;
    }
    std::string Dir;
};

struct TFitCase {
    const char* Name;
    media::TOutputFormat Format;
    int Frames;          // at 25 per second
    int64_t MaxBytes;
};
std::ostream& operator<<(std::ostream& os, const TFitCase& c) { return os << c.Name; }

class FitSizes : public FitTest, public ::testing::WithParamInterface<TFitCase> {};

TEST_P(FitSizes, LandWithinTheLimitAndTheLowerTenPerCent) {
    const TFitCase& c = GetParam();
    const std::string out = Dir + "/clip." + (c.Format == media::TOutputFormat::WebM || c.Format == media::TOutputFormat::Av1WebM ? "webm" : "mp4");
    const TRun run = RunJob(Spec(Movie(c.Frames), out, c.Format, c.Frames, c.MaxBytes));
    ASSERT_EQ(run.End.Outcome, media::TJobEnd::Done) << run.End.Error;
    const auto size = static_cast<int64_t>(fs::file_size(out));
    EXPECT_LE(size, c.MaxBytes);
    EXPECT_GE(size * 10, c.MaxBytes * 9) << size << " bytes of " << c.MaxBytes;
    // Every frame, in order, with the sound.
    const rendertest::TDecoded d = rendertest::DecodeFile(out);
    ASSERT_EQ(d.Error, "");
    EXPECT_EQ(d.FrameNumbers, rendertest::Range(0, c.Frames));
    EXPECT_NEAR(double(d.AudioSamples) / std::max(1, d.AudioRate), c.Frames / kRate, 0.05);
    // One progress over both passes: it never goes back, ends full, and its
    // total holds at least two passes of the clip's frames.
    ASSERT_FALSE(run.Progress.empty());
    double last = -1;
    for (const auto& [done, total] : run.Progress) {
        ASSERT_GT(total, 0);
        const double share = double(done) / double(total);
        EXPECT_GE(share, last - 1e-9) << done << " of " << total;
        EXPECT_LE(done, total);
        last = share;
    }
    EXPECT_EQ(run.Progress.back().first, run.Progress.back().second);
    EXPECT_GE(run.Progress.back().second, 2 * c.Frames);
    // The first pass's statistics are gone.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_EQ(entry.path().filename().string().find("framewhisk-pass-" + std::to_string(::getpid()) + "-"),
                  std::string::npos)
            << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FitSizes,
    ::testing::Values(TFitCase{"Mp4TwoSeconds", media::TOutputFormat::Mp4, 50, 150'000},
                      TFitCase{"Mp4SixSeconds", media::TOutputFormat::Mp4, 150, 250'000},
                      TFitCase{"WebMTwoSeconds", media::TOutputFormat::WebM, 50, 150'000},
                      TFitCase{"WebMSixSeconds", media::TOutputFormat::WebM, 150, 400'000},
                      TFitCase{"Av1Mp4FourSeconds", media::TOutputFormat::Av1Mp4, 100, 150'000},
                      TFitCase{"Av1WebMSixSeconds", media::TOutputFormat::Av1WebM, 150, 250'000}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FitTest, AClipTooLongForTheLimitIsRefusedBeforeEncoding) {
    const std::string out = Dir + "/long.mp4";
    // 12 seconds of 320 x 240 in 60 kB leaves about 20 kb/s for the picture.
    const TRun run = RunJob(Spec(Movie(300, 320, 240), out, media::TOutputFormat::Mp4, 300, 60'000));
    ASSERT_EQ(run.End.Outcome, media::TJobEnd::Failed);
    EXPECT_NE(run.End.Error.find("can not fit in 0.06 MB"), std::string::npos) << run.End.Error;
    EXPECT_FALSE(run.Planned);
    EXPECT_TRUE(run.Progress.empty());
    EXPECT_FALSE(fs::exists(out));
    // Sound alone over the limit says so.
    media::TClipJobSpec soundOnly = Spec(Movie(300, 320, 240), out, media::TOutputFormat::Mp4, 300, 20'000);
    const TRun loud = RunJob(soundOnly);
    ASSERT_EQ(loud.End.Outcome, media::TJobEnd::Failed);
    EXPECT_NE(loud.End.Error.find("sound alone"), std::string::npos) << loud.End.Error;
    EXPECT_FALSE(fs::exists(out));
}

// A short clip under a large limit asks more than SVT-AV1's highest rate
// (100 Mbit/s): it is written at that rate, with the note that it came out
// smaller, instead of failing on the encoder's settings.
TEST_F(FitTest, AShortAv1ClipUnderALargeLimitIsWrittenAtTheEncodersHighestRate) {
    const std::string out = Dir + "/short.webm";
    const TRun run = RunJob(Spec(Movie(20), out, media::TOutputFormat::Av1WebM, 20, 25'000'000));
    ASSERT_EQ(run.End.Outcome, media::TJobEnd::Done) << run.End.Error;
    const auto size = static_cast<int64_t>(fs::file_size(out));
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 25'000'000);
    ASSERT_FALSE(run.Notices.empty());
    EXPECT_NE(run.Notices.back().find("less than 90 %"), std::string::npos) << run.Notices.back();
}

TEST_F(FitTest, AStopInTheFirstPassLeavesNoFile) {
    const std::string out = Dir + "/stopped.mp4";
    constexpr int kFrames = 300;
    std::atomic<int64_t> firstDone{-1};
    std::mutex m;
    media::TJobEnd end;
    media::TJobEvents e;
    e.Progress = [&](const media::TJobProgress& p) {
        int64_t none = -1;
        if (p.Done > 0) firstDone.compare_exchange_strong(none, p.Done);
    };
    e.End = [&](const media::TJobEnd& x) {
        std::lock_guard l(m);
        end = x;
    };
    auto job = media::StartClipJob(Spec(Movie(kFrames, 320, 240), out, media::TOutputFormat::Mp4, kFrames, 600'000), e);
    while (firstDone < 0 && !job->Ended()) ::usleep(1000);
    job->Cancel();
    job->Wait();
    // The first pass counts the first half of the progress.
    ASSERT_GT(firstDone.load(), 0);
    ASSERT_LT(firstDone.load(), kFrames);
    EXPECT_EQ(end.Outcome, media::TJobEnd::Stopped);
    EXPECT_TRUE(end.NothingWritten);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(FitTest, FwmediaTakesMaxSizeAndRefusesWhatCanNotFit) {
    const std::string src = Movie(50);
    const std::string out = Dir + "/cli.mp4";
    std::string said;
    ASSERT_EQ(rendertest::Run(std::string(FWMEDIA_BIN) + " render '" + src + "' '" + out + "' 0 50 --mp4 --max-size 0.15M 2>&1", &said), 0) << said;
    const auto size = static_cast<int64_t>(fs::file_size(out));
    EXPECT_LE(size, 150'000);
    EXPECT_GE(size, 135'000);
    const std::string refused = Dir + "/refused.webm";
    EXPECT_NE(rendertest::Run(std::string(FWMEDIA_BIN) + " render '" + src + "' '" + refused + "' 0 50 --webm --max-size 5K 2>&1", &said), 0);
    EXPECT_NE(said.find("can not fit"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(refused));
    const std::pair<const char*, const char*> bad[] = {{"--max-size 8X", "--max-size takes"},
                                                       {"--max-size -3M", "--max-size takes"},
                                                       {"--gif --max-size 8M", "--max-size goes with"},
                                                       {"--avi --max-size 8M", "--max-size goes with"},
                                                       {"--av1 --preset 14", "from 0 (slowest) to 13"},
                                                       {"--mp4 --aac", "--aac goes with --av1"}};
    for (const auto& [options, why] : bad) {
        EXPECT_EQ(rendertest::Run(std::string(FWMEDIA_BIN) + " render '" + src + "' '" + refused + "' 0 50 " + options + " 2>&1", &said), 2) << options;
        EXPECT_NE(said.find(why), std::string::npos) << options << ": " << said;
    }
}

}  // namespace
