// The sound track list by the Format row: shown for a movie with two audio
// tracks (language, codec, channels, title), hidden for one without sound;
// the chosen track is the copy's sound, and "keep all" (same-as-source mode
// only) keeps both with the chosen one first.
#include "app/Main.h"
#include "app/TrackBar.h"
#include "app/TrackChooser.h"

#include "ScriptedPrompts.h"
#include "TestMovie.h"
#include "tests/render/RenderTestUtil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

class TrackChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = QString::fromStdString(testmovie::MakeTempDir("trackwin"));
        // The answers are set before the window is built, so they are already in place for
        // anything it asks from the start.
        Prompts->DefaultModalResult = TModalResult::Cancel;
        Prompts->DefaultAnswer = TModalResult::No;
        Form = std::make_unique<TMainForm>();
        Form->show();
    }
    void TearDown() override {
        Form.reset();
        // A failed test keeps its folder so the movies and copies can be looked at.
        if (!::testing::Test::HasFailure()) QDir(Dir).removeRecursively();
    }
    // Start with the marked range into `out`; waits for the job to end.
    void Clip(const QString& out) {
        // Answers for the save prompt that starting the job is expected to raise: the output name
        // and filter index 1.
        Prompts->FileAnswers.push_back(out);
        Prompts->FilterIndexAnswers.push_back(1);
        Form->sbExecuteClick();
        QElapsedTimer clock;
        clock.start();
        // Polls instead of blocking so the window keeps handling the job's events; after 60 s the
        // assert below fails the test.
        while (Form->JobState() != TJobState::Idle && clock.elapsed() < 60000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        ASSERT_EQ(Form->JobState(), TJobState::Idle);
    }
    int AudioStreams(const QString& file) {
        int n = 0;
        // Counts the probed streams whose codec_type is audio; the comparison adds 1 or 0 per
        // stream.
        for (const auto& s : rendertest::Probe(file.toStdString(), false)) n += rendertest::Str(s, "codec_type") == "audio";
        return n;
    }

    QString Dir;
    TScriptedPromptsInstaller Prompts;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(TrackChooserTest, TheListShowsTheTracksAndDrivesTheCopy) {
    const QString movie = Dir + QStringLiteral("/two tracks.mkv");
    // Two seconds of test picture with two AAC tracks: track 0 is a 440 Hz stereo tone tagged eng,
    // and track 1 is a 1000 Hz mono tone tagged deu and titled Kommentar, so each track can be
    // told by its pitch; the path is quoted because it holds a space.
    ASSERT_EQ(rendertest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 "
                              "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                              "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 -map 0 -map 1 -map 2 "
                              "-c:v libx264 -preset ultrafast -g 25 -bf 0 -c:a aac -ac:a:0 2 -ac:a:1 1 "
                              "-metadata:s:a:0 language=eng -metadata:s:a:1 language=deu "
                              "-metadata:s:a:1 title=Kommentar '" +
                              movie.toStdString() + "'"),
              0);
    TMainForm& f = *Form;
    TTrackChooser& chooser = *f.TrackChooser;
    EXPECT_FALSE(chooser.isVisibleTo(&f));  // no movie: no list
    ASSERT_TRUE(f.OpenMovie(movie));
    ASSERT_TRUE(chooser.isVisibleTo(&f));
    ASSERT_EQ(chooser.cbAudioTrack->count(), 2);
    // Items count from 1 and give language, codec and channels, with the title after a dash where
    // the track has one.
    EXPECT_EQ(chooser.cbAudioTrack->itemText(0).toStdString(), "1: eng, aac, stereo");
    EXPECT_EQ(chooser.cbAudioTrack->itemText(1).toStdString(), "2: deu, aac, mono \u2014 Kommentar");
    EXPECT_EQ(chooser.AudioTrack(), 0);
    f.cbMode->setCurrentIndex(4);  // MP4: no "keep all"
    EXPECT_FALSE(chooser.cbAllAudio->isVisibleTo(&f));
    f.cbMode->setCurrentIndex(6);  // same as source
    EXPECT_TRUE(chooser.cbAllAudio->isVisibleTo(&f));
    EXPECT_FALSE(chooser.cbAllAudio->isChecked());

    f.tbPosition->SetSelStart(10);
    f.tbPosition->SetSelEnd(40);
    // The second track is chosen, so a 1000 Hz tone in the copy shows that the choice reached it.
    chooser.cbAudioTrack->setCurrentIndex(1);
    const QString second = Dir + QStringLiteral("/second.mp4");
    Clip(second);
    ASSERT_EQ(AudioStreams(second), 1);
    EXPECT_NEAR(rendertest::ToneHz(second.toStdString()), 1000, 15);

    // With keep all, the chosen track comes first: stream 0 carries 1000 Hz and stream 1 the other
    // track's 440 Hz.
    chooser.cbAllAudio->setChecked(true);
    const QString all = Dir + QStringLiteral("/all.mp4");
    Clip(all);
    ASSERT_EQ(AudioStreams(all), 2);
    EXPECT_NEAR(rendertest::ToneHz(all.toStdString(), 0), 1000, 15);
    EXPECT_NEAR(rendertest::ToneHz(all.toStdString(), 1), 440, 15);

    // The choice belongs to the movie: opening it again starts from the first track, one copy.
    ASSERT_TRUE(f.OpenMovie(movie));
    EXPECT_EQ(chooser.AudioTrack(), 0);
    EXPECT_FALSE(chooser.AllAudio());
}

TEST_F(TrackChooserTest, AMovieWithOneTrackOrNoneHasNoList) {
    // The two passes cover a movie with no sound and one with a single PCM track; the codec name
    // goes into the file name so the two movies differ.
    for (const char* sound : {"", "pcm_s16le"}) {
        testmovie::TMovieSpec spec;  // AVI, MJPEG
        spec.AudioCodec = sound;
        const QString movie = Dir + QStringLiteral("/one%1.avi").arg(QString::fromLatin1(sound));
        testmovie::MakeTestMovie(movie.toStdString(), spec);
        // Same-as-source mode is where keep all would be offered, so its absence is checked there.
        Form->cbMode->setCurrentIndex(6);
        ASSERT_TRUE(Form->OpenMovie(movie)) << sound;
        EXPECT_FALSE(Form->TrackChooser->isVisibleTo(Form.get())) << sound;
        // With no list, the chosen track reads -1 and keep all stays off.
        EXPECT_EQ(Form->TrackChooser->AudioTrack(), -1) << sound;
        EXPECT_FALSE(Form->TrackChooser->AllAudio()) << sound;
    }
}

}  // namespace
