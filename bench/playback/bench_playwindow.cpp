// The real main window, offscreen, playing a movie: the longest stall of its
// event loop (the gap between two beats of a 2 ms timer on the window's
// thread) while it plays, jumps while playing, pauses, plays on, and opens
// the movie again while playing (the old player ends off the window's
// thread). Prints "stall_ms=..." and the frames shown; run.sh compares it
// with the target. Needs XDG_CONFIG_HOME and XDG_DATA_HOME set to a
// temporary folder and a sound server (PULSE_SERVER), like the window.
// Usage: bench_playwindow MOVIE SECONDS
#include "app/Main.h"
#include "app/Playback.h"
#include "app/TrackBar.h"
#include "common/Prompts.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// Every modal question is answered with Cancel and counted: a question while
// playing is a failure of the run, never a blocked window.
class TBenchPrompts : public TPrompts {
public:
    int Asked = 0;
    void ShowMessage(const QString& text) override {
        ++Asked;
        std::fprintf(stderr, "asked: %s\n", qPrintable(text));
    }
    TModalResult MessageDlg(const QString& text, TMsgDlgType, unsigned) override {
        ++Asked;
        std::fprintf(stderr, "asked: %s\n", qPrintable(text));
        return TModalResult::Cancel;
    }
    bool ExecuteFileDialog(QWidget*, TFileDialogRequest&) override { return ++Asked, false; }
    bool ExecuteFolderDialog(QWidget*, const QString&, QString&) override { return ++Asked, false; }
    TModalResult ExecModal(QDialog&) override {
        ++Asked;
        return TModalResult::Cancel;
    }
};

QElapsedTimer Clock;
double Now() { return double(Clock.nsecsElapsed()) * 1e-9; }

// Handles events until done() or `seconds` have passed; true when done() held.
bool PumpUntil(const std::function<bool()>& done, double seconds) {
    const double end = Now() + seconds;
    while (!done()) {
        if (Now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_playwindow MOVIE SECONDS\n");
        return 2;
    }
    if (qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty() || qEnvironmentVariable("XDG_DATA_HOME").isEmpty()) {
        std::fprintf(stderr, "bench_playwindow needs XDG_CONFIG_HOME and XDG_DATA_HOME set\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const double seconds = std::max(4.0, std::atof(argv[2]));
    QApplication app(argc, argv);
    auto prompts = std::make_unique<TBenchPrompts>();
    TBenchPrompts* asked = prompts.get();
    SetPrompts(std::move(prompts));
    Clock.start();
    int rc = 0;
    {
        TMainForm form;
        form.show();
        TPlayback* play = form.findChild<TPlayback*>();
        if (!play) {
            std::fprintf(stderr, "the window has no playback\n");
            return 1;
        }
        int lastExact = -1, shown = 0;
        QObject::connect(play, &TPlayback::FrameShown, play, [&](int frame, bool exact) {
            ++shown;
            if (exact) lastExact = frame;
        });
        // The meter: a 2 ms timer on the window's thread; measured from the first play on.
        double last = 0, longest = 0, phaseLongest = 0;
        bool on = false;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(2);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            const double now = Now();
            if (on) phaseLongest = std::max(phaseLongest, now - last);
            last = now;
        });
        beat.start();
        const QString movie = QString::fromLocal8Bit(argv[1]);
        auto opened = [&] { return lastExact == 0; };
        if (!form.OpenMovie(movie) || !PumpUntil(opened, 60)) {
            std::fprintf(stderr, "the movie did not open\n");
            return 1;
        }
        last = Now();
        on = true;
        const double phase = seconds / 4;
        // The longest stall of each step, and of all.
        auto step = [&](const char* name) {
            beat.stop();
            const double now = Now();
            if (on) phaseLongest = std::max(phaseLongest, now - last);
            std::printf("stall_%s_ms=%.1f\n", name, phaseLongest * 1e3);
            longest = std::max(longest, phaseLongest);
            phaseLongest = 0;
            last = Now();
            beat.start();
        };
        play->PlayPause();                                        // play
        PumpUntil([] { return false; }, phase);
        step("play");
        form.tbPosition->setValue(form.tbPosition->Position() / 2);  // a jump while playing
        PumpUntil([] { return false; }, phase);
        step("jump");
        lastExact = -1;
        play->PlayPause();                                        // pause on the exact frame
        if (!PumpUntil([&] { return lastExact >= 0; }, 10)) rc = 1;
        step("pause");
        play->PlayPause();                                        // play on
        PumpUntil([] { return false; }, phase);
        step("play_on");
        lastExact = -1;
        const double openAt = Now();
        if (!form.OpenMovie(movie)) rc = 1;                       // again, while playing
        // The window's own opening (reading the movie's facts) is not playback's:
        // it is told apart from the stall of the reopening step.
        std::printf("open_call_ms=%.1f\n", (Now() - openAt) * 1e3);
        if (!PumpUntil(opened, 30)) rc = 1;
        step("reopen");
        play->PlayPause();
        PumpUntil([] { return false; }, phase);
        play->PlayPause();
        PumpUntil([] { return false; }, 0.5);
        step("play_after_reopen");
        on = false;
        std::printf("stall_ms=%.1f\nshown=%d\nquestions=%d\n", longest * 1e3, shown, asked->Asked);
        if (asked->Asked > 0) rc = 1;
    }
    SetPrompts(nullptr);
    return rc;
}
