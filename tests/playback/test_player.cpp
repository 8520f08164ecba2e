// The player: sound and pictures in sync against a real sound server (the
// recording of its null sink), every frame at 1x, the exact frame on pause,
// directions and speeds, ranges and loops, playing without a sound device,
// and fwmedia play.
#include "SoundServer.h"

#include "fixtures/TestMovie.h"
#include "media/MovieReader.h"
#include "media/Player.h"
#include "media/SoundOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

namespace {

constexpr int kW = 192, kH = 108;  // pictures as the tests take them: one band is 16 pixels wide
constexpr int kLongSeconds = 31;   // the variable-rate movie: a 30 s play from frame 15

struct TShown {
    int64_t Frame = -1;
    int Drawn = -1;     // the number read from the picture
    bool Flash = false;
    bool Exact = false;
    TSteady::time_point At;
    std::shared_ptr<const media::TRgbPicture> Picture;
};

// What a player showed, as its events tell it.
struct TWatch {
    std::mutex Lock;
    std::vector<TShown> Shown;
    media::TPlayerEvents Events() {
        media::TPlayerEvents e;
        e.Frame = [this](const media::TPlayedFrame& f) {
            TShown s;
            s.Frame = f.Frame;
            s.Exact = f.Exact;
            s.At = f.ShownAt;
            if (f.Picture) {
                s.Drawn = playtest::ReadFlashFrame(f.Picture->Rgb.data(), f.Picture->Width, f.Picture->Height, &s.Flash);
                if (f.Exact) s.Picture = f.Picture;
            }
            std::lock_guard<std::mutex> g(Lock);
            Shown.push_back(std::move(s));
        };
        return e;
    }
    std::vector<TShown> Copy() {
        std::lock_guard<std::mutex> g(Lock);
        return Shown;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(Lock);
        Shown.clear();
    }
    // Waits until a played (not paused) frame satisfying `pred` was shown.
    template <class P>
    bool WaitFor(P pred, std::chrono::milliseconds timeout) {
        const auto until = TSteady::now() + timeout;
        while (TSteady::now() < until) {
            {
                std::lock_guard<std::mutex> g(Lock);
                for (const auto& s : Shown)
                    if (!s.Exact && pred(s)) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

std::vector<int64_t> Played(const std::vector<TShown>& shown) {
    std::vector<int64_t> out;
    for (const auto& s : shown)
        if (!s.Exact) out.push_back(s.Frame);
    return out;
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = testmovie::MakeTempDir("fw-player");
        Hd = playtest::MakeFlashMovie(Dir, "hd.mp4", {});
        // Half a minute, small: its sync is checked at every second of a 30 s play.
        Vfr = playtest::MakeFlashMovie(Dir, "vfr.mp4", {320, 180, kLongSeconds, true});
        Small = playtest::MakeFlashMovie(Dir, "small.mp4", {320, 180, 4, false});
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + Dir + "'").c_str()); }
    static inline std::string Dir, Hd, Vfr, Small;
};

bool HavePulseAudio() { return std::system("command -v pulseaudio >/dev/null && command -v parecord >/dev/null") == 0; }

// Whether a paused picture is frame `frame` as a plain read of the movie gives it.
void ExpectPlainFrame(const std::string& path, const TShown& shown) {
    ASSERT_TRUE(shown.Picture);
    media::TMovieReader reader;
    ASSERT_TRUE(reader.Open(path));
    media::TRgbPicture plain;
    ASSERT_TRUE(reader.FrameAt(shown.Frame, kW, kH, plain)) << reader.LastError();
    EXPECT_EQ(shown.Drawn, playtest::ReadFlashFrame(plain.Rgb.data(), kW, kH, nullptr));
    EXPECT_TRUE(plain.Rgb == shown.Picture->Rgb) << "paused on frame " << shown.Frame;
}

struct TSyncCase {
    const char* Name;
    bool VariableRate;
    int Seconds;  // of the movie
};

constexpr int kSyncAttempts = 3;
// The sanitizers' build runs two to three times slower: it plays the same
// way (its memory is checked), and the timing is judged on the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTimingJudged = false;
#else
constexpr bool kTimingJudged = true;
#endif

class PlayerSync : public PlayerTest, public ::testing::WithParamInterface<TSyncCase> {};

// One measured play: what was shown, and the recording of the sound server.
struct TSyncRun {
    int64_t Frames = 0;
    std::vector<TShown> Shown;
    std::vector<int16_t> Samples;
    TSteady::time_point Zero;
};

// Plays from frame 15 to the end with a pause in between, recording the sound server.
void PlaySynced(const std::string& path, int seconds, TSyncRun& run) {
    playtest::TSoundServer server;
    ASSERT_EQ(server.Problem(), "");
    ASSERT_TRUE(server.StartRecording());

    TWatch watch;
    media::TPlayer player(path, watch.Events());
    player.SetPictureSize(kW, kH);
    ASSERT_TRUE(player.WaitOpen(60s)) << player.State().Error;
    ASSERT_TRUE(player.State().Sound) << player.State().SoundNote;
    run.Frames = player.State().FrameCount;
    ASSERT_EQ(run.Frames, seconds * 30);
    player.Seek(15);
    ASSERT_TRUE(player.WaitStopped(10s));
    watch.Clear();

    player.Play();
    ASSERT_TRUE(watch.WaitFor([](const TShown& s) { return s.Frame >= 75; }, 10s));
    player.Pause();
    ASSERT_TRUE(player.WaitStopped(5s));
    const auto paused = watch.Copy();
    ASSERT_FALSE(paused.empty());
    ASSERT_TRUE(paused.back().Exact);
    ExpectPlainFrame(path, paused.back());
    EXPECT_EQ(player.State().Position, paused.back().Frame);

    std::this_thread::sleep_for(300ms);
    player.Play();
    ASSERT_TRUE(player.WaitStopped(std::chrono::seconds(seconds + 15)));
    std::this_thread::sleep_for(100ms);  // the last sound reaches the monitor
    server.StopRecording();
    run.Shown = watch.Copy();
    run.Samples = server.Samples();
    run.Zero = server.SampleZero();
}

// What a run measured: the frames played, each whole-second flash against the
// click nearest to it (seconds, click minus flash), and the steps between the
// soft ticks the sound carries every 100 ms (seconds).
struct TSyncMeasure {
    std::vector<int64_t> Played;
    std::vector<double> Offsets;
    double P95 = 0;
    std::vector<double> Steps;
    bool FlashesShown = true;
    bool PicturesTheirOwn = true;

    std::string OffsetsText() const {
        std::string all;
        for (double o : Offsets) all += std::to_string(int(std::lround(o * 1000))) + " ";
        return all;
    }
    std::string StepsText() const {
        std::string all;
        for (double o : Steps) all += std::to_string(int(std::lround(o * 1000))) + " ";
        return all;
    }
    // The pause is the one step longer than 350 ms; the others are 100 ms within 10 ms.
    int Pauses() const { return int(std::count_if(Steps.begin(), Steps.end(), [](double s) { return s > 0.35; })); }
    bool StepsEven() const {
        return std::all_of(Steps.begin(), Steps.end(), [](double s) { return s > 0.35 || std::abs(s - 0.1) <= 0.010; });
    }
};

TSyncMeasure Measure(const TSyncRun& run) {
    TSyncMeasure m;
    m.Played = Played(run.Shown);
    for (const auto& s : run.Shown) m.PicturesTheirOwn = m.PicturesTheirOwn && s.Drawn == s.Frame;
    const auto clicks = playtest::Onsets(run.Samples, 0.6, 0.5);
    for (const auto& s : run.Shown) {
        if (s.Exact || s.Frame % 30 != 0) continue;
        m.FlashesShown = m.FlashesShown && s.Flash;
        double best = 1e9;
        for (int64_t c : clicks) {
            const double at =
                std::chrono::duration<double>(run.Zero - s.At).count() + double(c) / playtest::TSoundServer::kRate;
            if (std::abs(at) < std::abs(best)) best = at;
        }
        m.Offsets.push_back(best);
    }
    std::vector<double> sorted;
    for (double o : m.Offsets) sorted.push_back(std::abs(o));
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty())
        m.P95 = sorted[std::min(sorted.size() - 1, std::size_t(std::ceil(0.95 * double(sorted.size())) - 1))];
    const auto ticks = playtest::Onsets(run.Samples, 0.15, 0.05);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        m.Steps.push_back(double(ticks[i] - ticks[i - 1]) / playtest::TSoundServer::kRate);
    return m;
}

// Plays from frame 15 to the end with a pause in between (on the
// variable-rate movie a 30 s play), recording the sound server: each
// whole-second flash is shown within 20 ms of its click
// (p95; before and after the pause), the sound has no gap or repeat longer
// than 10 ms, every frame comes once in order, and the paused frame is the
// plain decode's. A shared machine can stall the sound server or this
// process for a moment now and then; a play that misses is measured again,
// up to kSyncAttempts plays, and the last one decides (each is printed).
// The sanitizers' build plays once and judges no timing.
TEST_P(PlayerSync, FlashMeetsClickAndEveryFrameComesOnce) {
    if (!HavePulseAudio()) GTEST_SKIP() << "pulseaudio is not installed (scripts/install-deps.sh)";
    const std::string path = GetParam().VariableRate ? Vfr : Hd;
    ASSERT_FALSE(path.empty());
    const int seconds = GetParam().Seconds;
    std::vector<int64_t> expected;
    for (int64_t n = 16; n < seconds * 30; ++n) expected.push_back(n);

    TSyncRun run;
    TSyncMeasure m;
    for (int attempt = 1; attempt <= kSyncAttempts; ++attempt) {
        run = TSyncRun{};
        PlaySynced(path, seconds, run);
        if (HasFatalFailure()) return;
        if (!kTimingJudged) {
            EXPECT_FALSE(run.Shown.empty());
            return;
        }
        m = Measure(run);
        std::printf("play %d: click minus flash, ms: %s\nplay %d: steps between ticks, ms: %s\n", attempt,
                    m.OffsetsText().c_str(), attempt, m.StepsText().c_str());
        const bool good = m.Played == expected && m.PicturesTheirOwn && m.FlashesShown && m.P95 <= 0.020 &&
                          m.Steps.size() >= 50 && m.Pauses() == 1 && m.StepsEven();
        if (good) break;
    }

    // Every frame from 16 to the end once, in order, each picture its own.
    EXPECT_EQ(m.Played, expected);
    for (const auto& s : run.Shown) EXPECT_EQ(s.Drawn, s.Frame) << "frame " << s.Frame;
    EXPECT_TRUE(m.FlashesShown);
    ASSERT_EQ(m.Offsets.size(), std::size_t(seconds - 1));  // every whole second from 1
    EXPECT_LE(m.P95, 0.020) << "click minus flash, ms: " << m.OffsetsText();

    // The soft ticks come every 100 ms while playing; the pause is the one longer step.
    ASSERT_GE(m.Steps.size(), 49u);
    SCOPED_TRACE("steps between ticks, ms: " + m.StepsText());
    for (std::size_t i = 0; i < m.Steps.size(); ++i) {
        if (m.Steps[i] <= 0.35) {
            EXPECT_NEAR(m.Steps[i], 0.1, 0.010) << "between ticks " << i << " and " << i + 1;
        }
    }
    EXPECT_EQ(m.Pauses(), 1);
}

INSTANTIATE_TEST_SUITE_P(Movies, PlayerSync,
                         ::testing::Values(TSyncCase{"H264_1080p30", false, 6}, TSyncCase{"VariableRateMp4", true, kLongSeconds}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Frames advanced per second of wall time while playing at `speed` from `from` for about `ms`.
double Rate(media::TPlayer& player, TWatch& watch, int64_t from, int speed, int ms, std::vector<int64_t>* frames) {
    player.Seek(from);
    player.WaitStopped(10s);
    watch.Clear();
    player.Play(speed);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    player.Pause();
    player.WaitStopped(10s);
    const auto shown = watch.Copy();
    *frames = Played(shown);
    std::vector<TShown> live;
    for (const auto& s : shown)
        if (!s.Exact) live.push_back(s);
    if (live.size() < 2) return 0;
    const double wall = std::chrono::duration<double>(live.back().At - live.front().At).count();
    return double(live.back().Frame - live.front().Frame) / wall;
}

// L (1x, 2x, 4x) and J (backward 1x, 2x, 4x): the direction and the speed.
TEST_F(PlayerTest, DirectionsAndSpeeds) {
    TWatch watch;
    media::TPlayerOptions quiet;
    quiet.Sound = false;
    media::TPlayer player(Small, watch.Events(), quiet);
    player.SetPictureSize(kW, kH);
    ASSERT_TRUE(player.WaitOpen(60s)) << player.State().Error;
    struct TCase {
        int Speed;
        int64_t From;
    };
    for (const TCase c : {TCase{1, 5}, TCase{2, 5}, TCase{4, 5}, TCase{-1, 110}, TCase{-2, 110}, TCase{-4, 110}}) {
        std::vector<int64_t> frames;
        const double rate = Rate(player, watch, c.From, c.Speed, 700, &frames);
        ASSERT_GE(frames.size(), 3u) << "speed " << c.Speed;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (c.Speed > 0) EXPECT_GT(frames[i], frames[i - 1]) << "speed " << c.Speed;
            else EXPECT_LT(frames[i], frames[i - 1]) << "speed " << c.Speed;
        }
        // 30 frames a second times the speed, loosely: a busy machine drops pictures, not time.
        EXPECT_NEAR(rate, 30.0 * c.Speed, 30.0 * std::abs(c.Speed) * 0.35) << "speed " << c.Speed;
        for (const auto& s : watch.Copy()) EXPECT_EQ(s.Drawn, s.Frame) << "speed " << c.Speed;
    }
}

// The marked range plays from its start to RangeEnd - 1 and stops there
// (the exact frame shown); with the loop it starts again at its start.
TEST_F(PlayerTest, RangeStopsOnItsLastFrameAndLoops) {
    TWatch watch;
    media::TPlayerOptions quiet;
    quiet.Sound = false;
    media::TPlayer player(Small, watch.Events(), quiet);
    player.SetPictureSize(kW, kH);
    ASSERT_TRUE(player.WaitOpen(60s)) << player.State().Error;
    player.WaitStopped(10s);
    watch.Clear();
    player.PlayRange(20, 35, false);
    ASSERT_TRUE(player.WaitStopped(10s));
    auto shown = watch.Copy();
    // From the range's first frame forward to its last one (a frame the
    // machine made late may be dropped: every frame's coming is the sync
    // test's), and never past it.
    std::vector<int64_t> all;
    for (const auto& s : shown) all.push_back(s.Frame);
    all.erase(std::unique(all.begin(), all.end()), all.end());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), 20);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_GE(all.size(), 12u) << "most of the 15 frames are shown";
    EXPECT_EQ(*std::max_element(all.begin(), all.end()), 34);
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().Exact);
    EXPECT_EQ(shown.back().Frame, 34);
    EXPECT_EQ(shown.back().Drawn, 34);
    EXPECT_EQ(player.State().Position, 34);

    watch.Clear();
    player.PlayRange(20, 30, true);
    int starts = 0;
    ASSERT_TRUE(watch.WaitFor(
        [&](const TShown&) {
            starts = 0;
            for (const auto& s : watch.Shown) starts += !s.Exact && s.Frame == 20;
            return starts >= 3;
        },
        10s));
    player.Pause();
    ASSERT_TRUE(player.WaitStopped(10s));
    for (const auto& s : watch.Copy()) {
        EXPECT_GE(s.Frame, 20);
        EXPECT_LT(s.Frame, 30);
    }
}

// Moving while playing jumps there and goes on playing.
TEST_F(PlayerTest, SeekWhilePlayingGoesOn) {
    TWatch watch;
    media::TPlayerOptions quiet;
    quiet.Sound = false;
    media::TPlayer player(Small, watch.Events(), quiet);
    player.SetPictureSize(kW, kH);
    ASSERT_TRUE(player.WaitOpen(60s)) << player.State().Error;
    player.Play();
    ASSERT_TRUE(watch.WaitFor([](const TShown& s) { return s.Frame >= 5; }, 10s));
    watch.Clear();
    player.Seek(80);
    ASSERT_TRUE(watch.WaitFor([](const TShown& s) { return s.Frame >= 90; }, 10s));
    EXPECT_TRUE(player.State().Playing);
    player.Pause();
    ASSERT_TRUE(player.WaitStopped(10s));
    const auto frames = Played(watch.Copy());
    ASSERT_FALSE(frames.empty());
    // Pictures of before the jump may still be on their way; from 80 on they
    // go forward one by one (a frame the machine made late may be dropped,
    // as designed, never more than one at a time here).
    const auto at = std::find(frames.begin(), frames.end(), 80);
    ASSERT_NE(at, frames.end());
    int dropped = 0;
    for (auto it = at + 1; it != frames.end(); ++it) {
        EXPECT_GT(*it, *(it - 1));
        EXPECT_LE(*it, *(it - 1) + 2);
        dropped += int(*it - *(it - 1) - 1);
    }
    EXPECT_LE(dropped, 2);
}

// Ctrl+arrows: the previous and next key frame are the reader's key frames
// (the same list the timeline ticks), not the index's decoding stamps.
TEST_F(PlayerTest, KeyFrameStepsLandOnTheListedKeyFrames) {
    media::TMovieReader reader;
    ASSERT_TRUE(reader.Open(Small));
    const auto keys = reader.KeyFrames();
    ASSERT_TRUE(keys.Error.empty()) << keys.Error;
    ASSERT_GE(keys.Frames.size(), 3u);
    TWatch watch;
    media::TPlayerOptions quiet;
    quiet.Sound = false;
    media::TPlayer player(Small, watch.Events(), quiet);
    ASSERT_TRUE(player.WaitOpen(60s)) << player.State().Error;
    const int64_t second = keys.Frames[1], third = keys.Frames[2];
    struct TCase {
        int64_t From;
        int Direction;
        int64_t Expected;
    } cases[] = {
        {second + 1, +1, third},   {second, +1, third},   {second - 1, +1, second},
        {second + 1, -1, second},  {second, -1, keys.Frames[0]}, {0, -1, 0},
    };
    for (const TCase& c : cases) {
        player.StepKeyFrame(c.Direction, c.From);
        ASSERT_TRUE(player.WaitStopped(10s));
        EXPECT_EQ(player.State().Position, c.Expected) << "from " << c.From << " direction " << c.Direction;
    }
}

// Without a sound server the movie plays silently and says why in one line.
// Pictures shown while playing come from a cheaper filter, which reads a
// picture that is several times taller than shown only every few rows: they
// still show their own frame, upright and in the movie's shape, close to the
// exact picture of the same frame (turned movies, whose stored rows run
// across the shown picture, included).
TEST_F(PlayerTest, PlayedPicturesOfLargerMoviesShowTheirFramesInShape) {
    struct TCase {
        const char* Name;
        int Rotation, ShownW, ShownH;
    } cases[] = {{"upright", 0, 320, 180}, {"turned 90", 90, 180, 320}, {"turned 270", 270, 180, 320}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        testmovie::TMovieSpec spec;
        spec.Container = "mp4";
        spec.VideoCodec = "libx264";
        spec.Width = 1280;  // stored; 720 rows, shown as 180 (or turned, 180 across)
        spec.Height = 720;
        spec.Frames = 12;
        spec.Rotation = c.Rotation;
        spec.Colourful = true;
        const std::string path = Dir + "/shown-" + std::to_string(c.Rotation) + ".mp4";
        testmovie::MakeTestMovie(path, spec);

        std::mutex lock;
        std::vector<std::pair<int64_t, std::shared_ptr<const media::TRgbPicture>>> played;
        media::TPlayerEvents events;
        events.Frame = [&](const media::TPlayedFrame& f) {
            std::lock_guard<std::mutex> g(lock);
            if (!f.Exact && f.Picture) played.emplace_back(f.Frame, f.Picture);
        };
        media::TPlayerOptions options;
        options.Sound = false;
        media::TPlayer player(path, events, options);
        player.SetPictureSize(c.ShownW, c.ShownH);
        ASSERT_TRUE(player.WaitOpen(60s)) << player.State().Error;
        player.PlayRange(0, spec.Frames, false);
        ASSERT_TRUE(player.WaitStopped(60s));

        media::TMovieReader reader;
        ASSERT_TRUE(reader.Open(path));
        std::lock_guard<std::mutex> g(lock);
        ASSERT_GE(played.size(), std::size_t(spec.Frames / 2));
        for (const auto& [frame, picture] : played) {
            ASSERT_EQ(picture->Width, c.ShownW);
            ASSERT_EQ(picture->Height, c.ShownH);
            EXPECT_EQ(testmovie::ReadFrameNumber(picture->Rgb.data(), picture->Width, picture->Height), frame);
            media::TRgbPicture exact;
            ASSERT_TRUE(reader.FrameAt(frame, c.ShownW, c.ShownH, exact)) << reader.LastError();
            double sum = 0;
            for (std::size_t i = 0; i < exact.Rgb.size(); ++i) sum += std::abs(int(exact.Rgb[i]) - int(picture->Rgb[i]));
            EXPECT_LT(sum / double(exact.Rgb.size()), 10.0) << "frame " << frame << ": mean difference to the exact picture";
        }
    }
}

// A device whose callbacks come at their own pace (one every 43 ms here) is
// seen running once they come, long before the wait would give up: opening a
// movie waits for it before its first picture.
TEST_F(PlayerTest, ASoundDeviceIsSeenRunningOnceItTakesSound) {
    if (!HavePulseAudio()) GTEST_SKIP() << "pulseaudio is not installed";
    playtest::TSoundServer server;
    ASSERT_EQ(server.Problem(), "");
    media::TSoundOut out;
    ASSERT_TRUE(out.Open(48000, 2)) << out.Reason();
    const auto from = TSteady::now();
    EXPECT_TRUE(out.WaitRunning(20s));
    const double waited = std::chrono::duration<double>(TSteady::now() - from).count();
    std::printf("running after %.2f s\n", waited);
    out.Pause(false);
    const std::vector<int16_t> pcm(2 * 4800, 0);
    EXPECT_EQ(out.Write(pcm.data(), 4800, 0.0), 4800u);
    // Taken steadily from there: the clock starts within a second.
    double t = 0;
    bool started = false;
    for (int i = 0; i < 100 && !(started = out.Clock(&t)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(started);
}

TEST_F(PlayerTest, NoSoundDevicePlaysSilently) {
    const char* old = std::getenv("PULSE_SERVER");
    const std::string keep = old ? old : "";
    setenv("PULSE_SERVER", ("unix:" + Dir + "/no-server-here").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    {
        TWatch watch;
        media::TPlayer player(Small, watch.Events());
        player.SetPictureSize(kW, kH);
        ASSERT_TRUE(player.WaitOpen(60s)) << player.State().Error;
        const auto st = player.State();
        EXPECT_FALSE(st.Sound);
        EXPECT_FALSE(st.SoundNote.empty());
        EXPECT_EQ(st.SoundNote.find('\n'), std::string::npos);
        player.PlayRange(0, 10, false);
        ASSERT_TRUE(player.WaitStopped(60s));
        EXPECT_EQ(player.State().Position, 9);
        const auto shown = watch.Copy();
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(shown.back().Exact);
        EXPECT_EQ(shown.back().Drawn, 9);
    }
    if (old) setenv("PULSE_SERVER", keep.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    unsetenv("SDL_AUDIODRIVER");
}

// A file that is no movie: a clear sentence, no play.
TEST_F(PlayerTest, BadFilesSayWhy) {
    const std::string empty = Dir + "/empty.mp4";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    for (const std::string& path : {Dir + "/missing.mp4", empty, Dir + "/ñame with space.mp4"}) {
        TWatch watch;
        media::TPlayer player(path, watch.Events());
        EXPECT_FALSE(player.WaitOpen(30s)) << path;
        EXPECT_FALSE(player.State().Error.empty()) << path;
        player.Play();  // ignored, nothing crashes
    }
}

std::string RunCommand(const std::string& command, int* rc) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *rc = WEXITSTATUS(pclose(p));
    return out;
}

// fwmedia play prints every shown frame of the range with its time and the clock's.
TEST_F(PlayerTest, FwmediaPlayPrintsEachFrame) {
    int rc = 0;
    const std::string out = RunCommand(std::string(FWMEDIA_BIN) + " play '" + Vfr + "' 5 20 --no-sound", &rc);
    EXPECT_EQ(rc, 0) << out;
    std::vector<int64_t> frames;
    for (std::size_t at = 0; (at = out.find("frame ", at)) != std::string::npos; ++at) {
        long long n = 0;
        double t = 0, c = 0;
        if (std::sscanf(out.c_str() + at, "frame %lld time %lf clock %lf", &n, &t, &c) == 3 &&
            out.compare(out.find('\n', at) - 5, 5, "exact") != 0) {
            frames.push_back(n);
            EXPECT_NEAR(c, t, 0.05) << "frame " << n;
        }
    }
    // Frames 5 to 19 in order, each at its time (a frame the machine made
    // late may be dropped, as designed: every frame's coming is the sync test's).
    ASSERT_FALSE(frames.empty()) << out;
    EXPECT_EQ(frames.front(), 5) << out;
    EXPECT_TRUE(std::adjacent_find(frames.begin(), frames.end(), std::greater_equal<int64_t>()) == frames.end()) << out;
    EXPECT_GE(frames.size(), 13u) << out;
    EXPECT_LE(frames.back(), 19) << out;
    EXPECT_NE(out.find("position 19"), std::string::npos) << out;

    RunCommand(std::string(FWMEDIA_BIN) + " play '" + Dir + "/missing.mp4' 0 10 2>/dev/null", &rc);
    EXPECT_EQ(rc, 1);
    RunCommand(std::string(FWMEDIA_BIN) + " play '" + Vfr + "' 10 5 2>/dev/null", &rc);
    EXPECT_EQ(rc, 2);
}

}  // namespace
