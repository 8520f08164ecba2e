// The job queue: the queued-job entry made from the window's choices gives
// back the same clip job; three jobs with the middle one failing (its folder
// lies below a regular file) run in order, the others complete and the
// failure keeps its sentence; order, states and sentence survive a restart
// of the queue from the hive; a job running when the queue ended comes back
// stopped, with no broken file under its name, and runs again.
#include "convert/JobQueue.h"

#include "tests/fixtures/TestMovie.h"
#include "media/StagedFile.h"
#include "platform/Hive.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace testmovie;

// Hive key for the queue's jobs; a queue built on the same hive and key reads the list the
// previous one left.
const QString kRoot = QStringLiteral("Software\\Test\\Framewhisk");

// Each mode's choices survive the entry: the clip job made from it is the
// one made from the choices directly.
TEST(QueueEntry, GivesTheClipJobOfTheChoices) {
    // Settings for every mode are filled in, so a field the entry drops shows as a mismatch in
    // that mode's case.
    TOutputSettings s;
    s.Mp4.Crf = 19;
    s.Mp4.Preset = QStringLiteral("fast");
    s.WebM.AudioKbps = 80;
    s.WebM.WithAudio = false;
    s.VideoCompressorName.clear();
    s.WithAudio = false;
    s.WMVSelected = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
    s.WebM.MaxSizeMB = 8;
    s.Av1.Crf = 40;
    s.Av1.Preset = QStringLiteral("8");
    s.Av1.MaxSizeMB = 12.5;
    s.Av1.AacSound = true;
    s.Gif = TAnimSettings{12, 360, false, 1, true, 75};
    s.WebP = TAnimSettings{20, 240, true, 2, false, 60};
    // Output defaults to /m/out; the animated and AV1 cases give their own extension, and the two
    // AV1 cases differ in container and size.
    struct TCase {
        TClipFormat Format;
        uint16_t Width, Height;
        std::vector<media::TFrameRange> Ranges;
        bool Split;
        const char* Output = "/m/out";
    };
    const std::vector<TCase> cases = {
        {TClipFormat::Mp4, 0, 0, {}, false},
        {TClipFormat::Mp4, 320, 180, {{3, 9}, {20, 30}}, true},
        {TClipFormat::WebM, 0, 0, {{3, 9}, {5, 12}}, false},
        {TClipFormat::Copy, 0, 0, {}, false},
        {TClipFormat::Avi, 160, 120, {}, false},
        {TClipFormat::Wmv, 320, 240, {}, false},
        {TClipFormat::Gif, 0, 0, {}, false, "/m/out.gif"},
        {TClipFormat::WebP, 0, 0, {{3, 9}}, false, "/m/out.webp"},
        {TClipFormat::Av1, 0, 0, {}, false, "/m/out.mp4"},
        {TClipFormat::Av1, 320, 180, {}, false, "/m/out.webm"},  // WebM: Opus, no AAC
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.Format)) + " " + c.Output);
        const QString output = QString::fromLatin1(c.Output);
        // The expected spec comes straight from ClipJobSpec; only this copy sets InWebM from the
        // extension, while the entry gets the settings unchanged, so the entry must reach the same
        // WebM choice from the output name.
        const media::TClipJobSpec want = [&] {
            TOutputSettings w = s;
            w.Av1.InWebM = output.endsWith(QLatin1String(".webm"));
            // These are the same values as in the entry below, in another order: 25 fps, frames 4
            // to 40, and 2.
            auto spec = ClipJobSpec(w, QStringLiteral("/m/in.avi"), output, c.Width, c.Height, 2, 4, 40, c.Format, 25);
            spec.Ranges = c.Ranges;
            spec.Split = c.Split;
            return spec;
        }();
        const QJsonObject entry =
            QueueEntry(s, c.Format, QStringLiteral("/m/in.avi"), output, 25, 4, 40, c.Ranges, c.Split, c.Width, c.Height, 2);
        media::TClipJobSpec got;
        // An empty answer means the entry was accepted; a refusal is a sentence, as the next test
        // checks.
        ASSERT_EQ(ClipJobSpecOfEntry(entry, got), "");
        EXPECT_EQ(got.Source, want.Source);
        EXPECT_EQ(got.Output.FileName, want.Output.FileName);
        EXPECT_EQ(got.Output.Format, want.Output.Format);
        // The profile GUID is compared only for WMV and the audio format index only for WMV and
        // AVI; the other formats are not required to keep them.
        if (c.Format == TClipFormat::Wmv) {
            EXPECT_EQ(got.Output.ProfileGuid, want.Output.ProfileGuid);
        }
        EXPECT_EQ(got.Output.Web.Crf, want.Output.Web.Crf);
        EXPECT_EQ(got.Output.Web.Preset, want.Output.Web.Preset);
        EXPECT_EQ(got.Output.Web.AudioKbps, want.Output.Web.AudioKbps);
        EXPECT_EQ(got.Output.Web.MaxBytes, want.Output.Web.MaxBytes);
        EXPECT_EQ(got.Output.Web.AacSound, want.Output.Web.AacSound);
        EXPECT_EQ(got.Output.Anim.Fps, want.Output.Anim.Fps);
        EXPECT_EQ(got.Output.Anim.Width, want.Output.Anim.Width);
        EXPECT_EQ(got.Output.Anim.Loop, want.Output.Anim.Loop);
        EXPECT_EQ(got.Output.Anim.Dither, want.Output.Anim.Dither);
        EXPECT_EQ(got.Output.Anim.PalettePerScene, want.Output.Anim.PalettePerScene);
        EXPECT_EQ(got.Output.Anim.WebPQuality, want.Output.Anim.WebPQuality);
        EXPECT_EQ(got.Width, want.Width);
        EXPECT_EQ(got.Height, want.Height);
        EXPECT_EQ(got.WithAudio, want.WithAudio);
        if (c.Format == TClipFormat::Wmv || c.Format == TClipFormat::Avi) {
            EXPECT_EQ(got.AudioFormatIndex, want.AudioFormatIndex);
        }
        EXPECT_EQ(got.FrameRate, want.FrameRate);
        EXPECT_EQ(got.Ranges, want.Ranges);
        EXPECT_EQ(got.Split, want.Split);
        // First and end frame are compared only when no ranges are given.
        if (c.Ranges.empty()) {
            EXPECT_EQ(got.FirstFrame, want.FirstFrame);
            EXPECT_EQ(got.EndFrame, want.EndFrame);
        }
    }
}

TEST(QueueEntry, RefusesBrokenEntriesWithASentence) {
    // A valid copy-mode entry of frames 0 to 10 at 25 fps; each bad entry below changes one key of
    // it.
    const QJsonObject good = QueueEntry(TOutputSettings{}, TClipFormat::Copy, QStringLiteral("a.mp4"),
                                        QStringLiteral("b.mp4"), 25, 0, 10, {}, false, 0, 0, 0);
    const auto with = [&](const char* key, QJsonValue value) {
        QJsonObject e = good;
        e[QLatin1String(key)] = value;
        return e;
    };
    // Broken in turn: empty source, end 0, frame rate 0, the empty range 5..5, an unknown option,
    // a 0M size limit for MP4, a size limit for GIF, an unknown dither, and 60 fps for WebP.
    for (const QJsonObject& bad : {with("source", QString()), with("end", 0), with("frame_rate", 0),
                                   with("ranges", QJsonArray{QJsonArray{5, 5}}),
                                   with("options", QJsonArray{QStringLiteral("--bogus")}),
                                   with("options", QJsonArray{QStringLiteral("--mp4"), QStringLiteral("--max-size"), QStringLiteral("0M")}),
                                   with("options", QJsonArray{QStringLiteral("--gif"), QStringLiteral("--max-size"), QStringLiteral("8M")}),
                                   with("options", QJsonArray{QStringLiteral("--gif"), QStringLiteral("--dither"), QStringLiteral("noise")}),
                                   with("options", QJsonArray{QStringLiteral("--webp"), QStringLiteral("--fps"), QStringLiteral("60")})}) {
        media::TClipJobSpec spec;
        // The message prints the refused entry so a failing case can be named.
        EXPECT_FALSE(ClipJobSpecOfEntry(bad, spec).empty()) << QJsonDocument(bad).toJson().constData();
    }
}

// Each test has its own folder holding a 40-frame test movie and a hive file, removed afterwards;
// the queues in a test share that hive.
class JobQueueRun : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::path(MakeTempDir("jobqueue"));
        Movie = (Dir / "in.avi").string();
        TMovieSpec m;
        m.Frames = 40;
        MakeTestMovie(Movie, m);
        Hive = THive::Open(QString::fromStdString((Dir / "settings.db").string()));
    }
    void TearDown() override { fs::remove_all(Dir); }

    // An uncompressed AVI clip of frames first .. end - 1 (or of `ranges`, joined).
    QJsonObject Entry(const fs::path& output, int first, int end, std::vector<media::TFrameRange> ranges = {}) const {
        TOutputSettings s;
        s.VideoCompressorName.clear();
        // The clip is 160 by 120 at 25 fps and not split.
        return QueueEntry(s, TClipFormat::Avi, QString::fromStdString(Movie), QString::fromStdString(output.string()), 25,
                          first, end, ranges, false, 160, 120, 0);
    }
    static bool RunToEnd(TJobQueue& queue) {
        // The spy is made before Start so a finish signalled early is not missed; false means
        // nothing was started or it did not finish within 60 s.
        QSignalSpy finished(&queue, &TJobQueue::finished);
        if (!queue.Start()) return false;
        return finished.wait(60000);
    }
    static std::vector<QString> Outputs(const TJobQueue& queue) {
        std::vector<QString> out;
        for (const TQueuedJob& j : queue.Jobs()) out.push_back(j.Output());
        return out;
    }
    static size_t FramesOf(const fs::path& file) {
        int w = 0, h = 0;
        // Counts the decoded frames of the whole file.
        return DecodeAllRgb(file.string(), &w, &h).size();
    }

    fs::path Dir;
    std::string Movie;
    std::shared_ptr<THive> Hive;
};

TEST_F(JobQueueRun, MiddleFailureLeavesTheOthersDoneAndAllIsKeptAcrossARestart) {
    {
        // A regular file whose name the second job uses as a folder, so that job cannot write its
        // output.
        std::ofstream(Dir / "plain-file") << "not a folder";
    }
    const fs::path first = Dir / "first.avi", broken = Dir / "plain-file" / "second.avi", third = Dir / "third.avi";
    std::vector<QString> order;
    {
        TJobQueue queue(Hive, kRoot);
        queue.Add(Entry(first, 5, 20));
        queue.Add(Entry(broken, 0, 10));
        // End 0 with ranges: the clip is frames 2..7 and 30..35 joined, 6 + 6 = 12 frames.
        queue.Add(Entry(third, 0, 0, {{2, 8}, {30, 36}}));
        order = Outputs(queue);
        // The failure in the middle does not stop the third job.
        ASSERT_TRUE(RunToEnd(queue));
        ASSERT_EQ(queue.Jobs().size(), 3u);
        EXPECT_EQ(queue.Jobs()[0].State, TQueuedJob::Done);
        EXPECT_EQ(queue.Jobs()[1].State, TQueuedJob::Failed);
        EXPECT_FALSE(queue.Jobs()[1].Error.isEmpty());
        EXPECT_EQ(queue.Jobs()[2].State, TQueuedJob::Done);
        EXPECT_FALSE(queue.Running());
    }
    // Frames 5 to 19: 20 - 5 = 15, with the end frame excluded.
    EXPECT_EQ(FramesOf(first), 15u);
    EXPECT_EQ(FramesOf(third), 12u);
    EXPECT_FALSE(fs::exists(broken));

    // A new queue on the same hive: the same jobs, order, states and sentence.
    TJobQueue again(Hive, kRoot);
    EXPECT_EQ(Outputs(again), order);
    ASSERT_EQ(again.Jobs().size(), 3u);
    EXPECT_EQ(again.Jobs()[0].State, TQueuedJob::Done);
    EXPECT_EQ(again.Jobs()[1].State, TQueuedJob::Failed);
    EXPECT_FALSE(again.Jobs()[1].Error.isEmpty());
    EXPECT_EQ(again.Jobs()[2].State, TQueuedJob::Done);
    // Nothing waits: there is nothing to start. Moving and removing keep the hive in step.
    EXPECT_FALSE(again.Start());
    // Order 0,1,2 becomes 0,2,1; removing 0 leaves 2,1, whose last job cannot move down; a fresh
    // queue reads that order back.
    EXPECT_TRUE(again.MoveUp(2));
    EXPECT_TRUE(again.Remove(0));
    EXPECT_FALSE(again.MoveDown(1));
    TJobQueue third_(Hive, kRoot);
    EXPECT_EQ(Outputs(third_), (std::vector<QString>{order[2], order[1]}));
}

TEST_F(JobQueueRun, AJobRunningAtTheEndComesBackStoppedAndRunsAgain) {
    TMovieSpec m;
    m.Frames = 150;
    // A 150-frame movie replaces the 40-frame one, so the job is still running when the queue is
    // destroyed.
    MakeTestMovie(Movie, m);
    const fs::path out = Dir / "long.avi";
    {
        TJobQueue queue(Hive, kRoot);
        queue.Add(Entry(out, 0, 150));
        QSignalSpy progressed(&queue, &TJobQueue::progressed);
        ASSERT_TRUE(queue.Start());
        EXPECT_EQ(queue.Jobs()[0].State, TQueuedJob::Running);
        // The first progress report shows the job is under way before the scope ends and the queue
        // goes.
        ASSERT_TRUE(progressed.wait(30000));
        // The program ends here, in the middle of the job.
    }
    // No temporary file is left and nothing broken lies under the name: the
    // stopped clip is playable, or there is none.
    for (const auto& e : fs::directory_iterator(Dir)) EXPECT_FALSE(media::IsLeftoverName(e.path().filename().string()));
    if (fs::exists(out)) {
        EXPECT_GT(FramesOf(out), 0u);
    }

    TJobQueue queue(Hive, kRoot);
    ASSERT_EQ(queue.Jobs().size(), 1u);
    EXPECT_EQ(queue.Jobs()[0].State, TQueuedJob::Stopped);
    // A stopped job does not start by itself; Start(0) names it to run again.
    EXPECT_FALSE(queue.Start());  // nothing waits
    QSignalSpy finished(&queue, &TJobQueue::finished);
    ASSERT_TRUE(queue.Start(0));
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(queue.Jobs()[0].State, TQueuedJob::Done);
    // All 150 frames: the rerun writes the whole clip.
    EXPECT_EQ(FramesOf(out), 150u);
}

}  // namespace
