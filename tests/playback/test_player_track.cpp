// Playback plays the sound track chosen for the movie: a movie with a 440 Hz
// track and a 1000 Hz one is played to a recorded sound server, and the tone
// heard is the chosen track's (the first when none is chosen or the chosen
// one is missing).
#include "SoundServer.h"
#include "fixtures/TestMovie.h"
#include "media/Player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool HavePulseAudio() { return std::system("command -v pulseaudio >/dev/null && command -v parecord >/dev/null") == 0; }

// The tone of the loud part of a recording: zero crossings in its middle half.
double HeardHz(const std::vector<int16_t>& s) {
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::abs(int(s[i])) > 1000) {
            first = std::min(first, i);
            last = i;
        }
    if (first >= last || last - first < playtest::TSoundServer::kRate / 4) return -1;
    const size_t from = first + (last - first) / 4, to = last - (last - first) / 4;
    size_t crossings = 0;
    for (size_t i = from + 1; i < to; ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    return double(crossings) / 2 / (double(to - from) / playtest::TSoundServer::kRate);
}

struct TTrackCase {
    const char* Name;
    int Track;
    double Hz;
};
void PrintTo(const TTrackCase& c, std::ostream* os) { *os << c.Name; }

class PlayedTrack : public ::testing::TestWithParam<TTrackCase> {
protected:
    static void SetUpTestSuite() {
        Dir = testmovie::MakeTempDir("fw-player-track");
        Movie = Dir + "/two tracks.mkv";
        const std::string cmd =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1.5 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 "
            "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1.5 "
            "-map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -c:a aac '" +
            Movie + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(Dir); }
    static inline std::string Dir, Movie;
};

TEST_P(PlayedTrack, IsTheOneHeard) {
    if (!HavePulseAudio()) GTEST_SKIP() << "pulseaudio is not installed (scripts/install-deps.sh)";
    const TTrackCase& c = GetParam();
    playtest::TSoundServer server;
    ASSERT_EQ(server.Problem(), "");
    ASSERT_TRUE(server.StartRecording());
    media::TPlayerOptions options;
    options.AudioTrack = c.Track;
    media::TPlayer player(Movie, {}, options);
    ASSERT_TRUE(player.WaitOpen(60s)) << player.State().Error;
    ASSERT_TRUE(player.State().Sound) << player.State().SoundNote;
    player.Play();
    ASSERT_TRUE(player.WaitStopped(20s));
    std::this_thread::sleep_for(150ms);  // the last sound reaches the monitor
    server.StopRecording();
    EXPECT_NEAR(HeardHz(server.Samples()), c.Hz, 20);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayedTrack,
                         ::testing::Values(TTrackCase{"FirstByDefault", -1, 440}, TTrackCase{"Second", 1, 1000},
                                           TTrackCase{"MissingGivesTheFirst", 7, 440}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
