// The sound track chosen for a clip, and what describes the movie (creation
// time, title, language tags) carried into MP4, WebM and Matroska clips. The
// source has two audio tracks of different tones and languages.
#include "RenderTestUtil.h"
#include "convert/RenderClip.h"
#include "tests/fixtures/TestMovie.h"

#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rendertest::Str;

namespace {

// ffprobe's format tags of a file.
std::string FormatTag(const std::string& file, const char* key) {
    // The value-only output (nw=1:nk=1) prints just the tag's text, and the trailing newline is
    // stripped so it compares equal to a plain string; the run's exit status is ignored, so a
    // missing tag or a failed probe gives an empty string.
    std::string out;
    rendertest::Run(std::string("ffprobe -v error -show_entries format_tags=") + key +
                        " -of default=nw=1:nk=1 '" + file + "'",
                    &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Like FormatTag, but narrowed to the streams matched by an ffprobe specifier such as "a:0" or
// "s:0"; a specifier matching several streams would print one value per line, and only the last
// newline is stripped.
std::string StreamTag(const std::string& file, const char* stream, const char* key) {
    std::string out;
    rendertest::Run(std::string("ffprobe -v error -select_streams ") + stream + " -show_entries stream_tags=" + key +
                        " -of default=nw=1:nk=1 '" + file + "'",
                    &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The source movies are built once per suite and shared by every test; each test writes its output
// into the same Dir under its own name, and TearDownTestSuite removes the directory whether or not
// a test failed.
class Tracks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = testmovie::MakeTempDir("fw-render-tracks");
        // Several paths contain spaces, and every command wraps paths in single quotes so the
        // shell passes each one as a single argument.
        Source = Dir + "/two tracks.mkv";
        Subtitles = Dir + "/lines.srt";
        // Three lines: 0.0-1.0 s, 1.0-2.5 s, 2.5-3.0 s.
        std::ofstream(Subtitles) << "1\n00:00:00,000 --> 00:00:01,000\none\n\n"
                                    "2\n00:00:01,000 --> 00:00:02,500\ntwo\n\n"
                                    "3\n00:00:02,500 --> 00:00:03,000\nthree\n\n";
        std::string log;
        // Input 0 is a 3-second 25 fps picture, inputs 1 and 2 are 440 Hz and 1000 Hz tones, and
        // input 3 holds the subtitle lines; -map takes all four. The first audio track is tagged
        // eng and the second deu, so a tone together with its language tells which source track
        // reached a clip. -g 25 with no B-frames gives a keyframe every second.
        const std::string sources =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=3 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
            "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=3 -i '" +
            Subtitles + "' -map 0 -map 1 -map 2 -map 3 -c:v libx264 -preset ultrafast -g 25 -bf 0 -c:a aac "
                        "-metadata title='A walk' -metadata creation_time=2024-05-06T07:08:09.000000Z "
                        "-metadata:s:a:0 language=eng -metadata:s:a:1 language=deu -metadata:s:v:0 language=eng "
                        "-metadata:s:s:0 language=fra ";
        // Matroska with SubRip lines (MP4 does not take them); MP4 with the same lines as mov_text.
        ASSERT_EQ(rendertest::Run(sources + "-c:s srt '" + Source + "' 2>&1", &log), 0) << log;
        // The same streams again, but in MP4 with mov_text lines;
        // MovTextLinesAreCutToTheCopiedClip reads from this file.
        TextSource = Dir + "/with lines.mp4";
        ASSERT_EQ(rendertest::Run(sources + "-c:s mov_text '" + TextSource + "' 2>&1", &log), 0) << log;
    }
    static void TearDownTestSuite() { fs::remove_all(Dir); }

    // These are inline statics, so they need no definition outside the class; SetUpTestSuite fills
    // them before the first test of the suite runs.
    static inline std::string Dir, Source, Subtitles, TextSource;
};

// A host that keeps the notices.
struct TNoticeHost : rendertest::TTestHost {
    QStringList Notices;
    // Notices are kept in the order they arrive, so a test can count them and read the first.
    void ShowNotice(const QString& text) override { Notices << text; }
};

// How many streams of a kind ("audio", "subtitle") a file has.
int StreamsOf(const std::string& file, const char* kind) {
    std::string out;
    rendertest::Run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "'", &out);
    int n = 0;
    // Each occurrence of the kind in the csv listing counts once, and the search resumes past each
    // match; for example "video\naudio\naudio\nsubtitle\n" gives 2 for "audio".
    for (size_t at = 0; (at = out.find(kind, at)) != std::string::npos; at += std::strlen(kind)) ++n;
    return n;
}

struct TTrackCase {
    const char* Name;
    TClipFormat Format;
    const char* Ext;
    int Track;  // -1: the default
    double Hz;
    const char* Language;
};
// Gives gtest the case name for its messages instead of a byte dump of the struct.
void PrintTo(const TTrackCase& c, std::ostream* os) { *os << c.Name; }

class ChosenTrack : public Tracks, public ::testing::WithParamInterface<TTrackCase> {};

TEST_P(ChosenTrack, IsTheClipsSoundWithItsLanguageAndTheMoviesDescription) {
    const TTrackCase& c = GetParam();
    const std::string out = Dir + "/" + c.Name + "." + c.Ext;
    rendertest::TTestHost host;
    host.Settings.AudioTrack = c.Track;
    // Following the frame comment in MovTextLinesAreCutToTheCopiedClip, the last two numbers are
    // the first and end frame, so 0 and 50 give frames 0 .. 49, two seconds at 25 per second.
    ASSERT_TRUE(RenderClip(host, QString::fromStdString(Source), QString::fromStdString(out), 0, 0, 0, 25, 0, 50,
                           c.Format))
        << host.FailureReason.toStdString();
    // A 15 Hz tolerance easily tells 440 from 1000 Hz, so this identifies the source track rather
    // than measuring pitch closely.
    EXPECT_NEAR(rendertest::ToneHz(out), c.Hz, 15);
    EXPECT_EQ(StreamTag(out, "a:0", "language"), c.Language);
    EXPECT_EQ(FormatTag(out, "title"), "A walk");
    // Only the first 19 characters are compared, down to the second, so any fraction or zone
    // suffix a container writes does not matter.
    EXPECT_EQ(FormatTag(out, "creation_time").substr(0, 19), "2024-05-06T07:08:09");
}

// Track -1 should give the first track (440 Hz, eng), and Track 1 the second (1000 Hz, deu), so
// track numbers count from zero.
INSTANTIATE_TEST_SUITE_P(Cases, ChosenTrack,
                         ::testing::Values(TTrackCase{"Mp4FirstByDefault", TClipFormat::Mp4, "mp4", -1, 440, "eng"},
                                           TTrackCase{"Mp4Second", TClipFormat::Mp4, "mp4", 1, 1000, "deu"},
                                           TTrackCase{"WebMSecond", TClipFormat::WebM, "webm", 1, 1000, "deu"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Same as source: the chosen track, or all of them with the chosen one first;
// the source's SubRip lines are left out of the MP4 with a notice.
struct TCopyCase {
    const char* Name;
    int Track;
    bool All;
    // Hz and Languages describe the same output tracks by index, so both need the same length.
    std::vector<double> Hz;  // the output's audio tracks in order
    std::vector<std::string> Languages;
};
void PrintTo(const TCopyCase& c, std::ostream* os) { *os << c.Name; }

class CopiedTracks : public Tracks, public ::testing::WithParamInterface<TCopyCase> {};

TEST_P(CopiedTracks, AreTheChosenOnesInOrderWithTheirLanguages) {
    const TCopyCase& c = GetParam();
    const std::string out = Dir + "/" + c.Name + ".mp4";
    TNoticeHost host;
    host.Settings.AudioTrack = c.Track;
    host.Settings.AllAudio = c.All;
    ASSERT_TRUE(RenderClip(host, QString::fromStdString(Source), QString::fromStdString(out), 0, 0, 0, 25, 10, 60,
                           TClipFormat::Copy))
        << host.FailureReason.toStdString();
    // The count check comes first so the loop below never probes an audio stream the file lacks.
    ASSERT_EQ(StreamsOf(out, "audio"), int(c.Hz.size()));
    for (size_t i = 0; i < c.Hz.size(); ++i) {
        EXPECT_NEAR(rendertest::ToneHz(out, int(i)), c.Hz[i], 15) << "track " << i;
        EXPECT_EQ(StreamTag(out, ("a:" + std::to_string(i)).c_str(), "language"), c.Languages[i]) << "track " << i;
    }
    EXPECT_EQ(StreamsOf(out, "subtitle"), 0);
    // Exactly one notice is expected, so in this copy nothing other than the left-out SubRip lines
    // may raise one.
    ASSERT_EQ(host.Notices.size(), 1);
    EXPECT_NE(host.Notices[0].toStdString().find("subtitles (subrip) are left out"), std::string::npos)
        << host.Notices[0].toStdString();
    // What describes the movie comes into the copy too.
    EXPECT_EQ(FormatTag(out, "title"), "A walk");
    EXPECT_EQ(FormatTag(out, "creation_time").substr(0, 19), "2024-05-06T07:08:09");
}

// With All set, the chosen track leads (1000 Hz, deu) and the other follows (440 Hz, eng).
INSTANTIATE_TEST_SUITE_P(Cases, CopiedTracks,
                         ::testing::Values(TCopyCase{"FirstByDefault", -1, false, {440}, {"eng"}},
                                           TCopyCase{"Second", 1, false, {1000}, {"deu"}},
                                           TCopyCase{"AllWithTheSecondFirst", 1, true, {1000, 440}, {"deu", "eng"}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The same from the command line; the note about the left-out subtitles is printed.
TEST_F(Tracks, FwMediaKeepsAllTracksOfACopy) {
    const std::string out = Dir + "/fwmedia all.mp4";
    std::string said;
    // --audio-track 1 with --all-audio should give the same order as the AllWithTheSecondFirst
    // case: deu, then eng.
    ASSERT_EQ(rendertest::Run(std::string(FWMEDIA_BIN) + " render '" + Source + "' '" + out +
                                  "' 10 60 --copy --all-audio --audio-track 1 2>&1",
                              &said),
              0)
        << said;
    ASSERT_EQ(StreamsOf(out, "audio"), 2);
    EXPECT_EQ(StreamTag(out, "a:0", "language"), "deu");
    EXPECT_EQ(StreamTag(out, "a:1", "language"), "eng");
    // The note arrives in the captured text because the command redirects stderr with 2>&1.
    EXPECT_NE(said.find("note: The movie's subtitles (subrip) are left out"), std::string::npos) << said;
}

// mov_text lines come into an MP4 copy cut to the clip: a line that began
// before the clip shows from its start, one that runs past its end stops there.
TEST_F(Tracks, MovTextLinesAreCutToTheCopiedClip) {
    const std::string out = Dir + "/lines.mp4";
    TNoticeHost host;
    // Frames 30 .. 59: 1.2 s .. 2.4 s of the movie.
    ASSERT_TRUE(RenderClip(host, QString::fromStdString(TextSource), QString::fromStdString(out), 0, 0, 0, 25, 30, 60,
                           TClipFormat::Copy))
        << host.FailureReason.toStdString();
    // mov_text fits in MP4, so unlike the SubRip source no notice is expected here.
    EXPECT_TRUE(host.Notices.isEmpty()) << host.Notices.join(' ').toStdString();
    ASSERT_EQ(StreamsOf(out, "subtitle"), 1);
    EXPECT_EQ(StreamTag(out, "s:0", "language"), "fra");
    std::string packets;
    rendertest::Run("ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                        out + "'",
                    &packets);
    std::istringstream lines(packets);
    std::vector<std::pair<double, double>> shown;
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        // Each line reads "pts_time,duration_time"; lines without a comma are skipped, and a
        // non-numeric field makes std::stod throw, which fails the test.
        shown.emplace_back(std::stod(line.substr(0, comma)), std::stod(line.substr(comma + 1)));
    }
    // "two" (1.0 - 2.5 s) shows for the whole clip: 0 .. 1.2 s.
    ASSERT_GE(shown.size(), 1u) << packets;
    EXPECT_NEAR(shown[0].first, 0.0, 0.02) << packets;
    EXPECT_NEAR(shown[0].second, 1.2, 0.02) << packets;
    std::string text;
    // Decoding the subtitle stream to SRT on stdout shows which lines' text survived the cut.
    rendertest::Run("ffmpeg -nostdin -v error -i '" + out + "' -map 0:s:0 -f srt -", &text);
    EXPECT_NE(text.find("two"), std::string::npos) << text;
    EXPECT_EQ(text.find("one"), std::string::npos) << text;
    EXPECT_EQ(text.find("three"), std::string::npos) << text;
}

TEST_F(Tracks, ATrackTheMovieLacksIsRefusedAndNothingIsWritten) {
    // Both the encoding path and the copy path are checked; the output name is reused because
    // neither run should create the file.
    for (const TClipFormat format : {TClipFormat::Mp4, TClipFormat::Copy}) {
        const std::string out = Dir + "/none.mp4";
        rendertest::TTestHost host;
        // Index 2 would be a third track, but the source has two; AllAudio is also set, so the
        // refusal must hold even when every track is asked for.
        host.Settings.AudioTrack = 2;
        host.Settings.AllAudio = true;
        EXPECT_FALSE(RenderClip(host, QString::fromStdString(Source), QString::fromStdString(out), 0, 0, 0, 25, 0, 50,
                                format));
        // The message has to name both the requested track and the number of tracks the movie has.
        EXPECT_NE(host.FailureReason.toStdString().find("no audio track 2 (it has 2"), std::string::npos)
            << host.FailureReason.toStdString();
        EXPECT_FALSE(fs::exists(out));
    }
}

// A copy keeps the movie's display rotation (a phone held upright).
TEST_F(Tracks, ACopyKeepsTheDisplayRotation) {
    testmovie::TMovieSpec spec;
    // Only container, codec and rotation are set; every other field keeps TMovieSpec's default.
    spec.Container = "mov";
    spec.VideoCodec = "libx264";
    spec.Rotation = 90;
    const std::string src = Dir + "/turned.mov", out = Dir + "/turned copy.mp4";
    testmovie::MakeTestMovie(src, spec);
    rendertest::TTestHost host;
    ASSERT_TRUE(RenderClip(host, QString::fromStdString(src), QString::fromStdString(out), 0, 0, 0, 25, 5, 45,
                           TClipFormat::Copy))
        << host.FailureReason.toStdString();
    std::string before, after;
    // grep keeps only the rotation= line of each probe; the before-not-empty check stops two empty
    // results from passing the comparison.
    rendertest::Run("ffprobe -v error -select_streams v:0 -show_streams '" + src + "' | grep '^rotation='", &before);
    rendertest::Run("ffprobe -v error -select_streams v:0 -show_streams '" + out + "' | grep '^rotation='", &after);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(after, before);
}

}  // namespace
