// Timeline benchmark. Sources (made by run.sh): a two-hour 640x360 H.264
// movie (a key frame every 4 s, AAC) and a ten-minute 1080p H.264 movie.
// Rows, ours against the command-line tool doing the same work, interleaved,
// 3 rounds, medians and their ratio:
//   - key frame ticks of the two-hour movie: the movie reader opened and its
//     KeyFrames(), against `ffprobe -select_streams v -show_entries
//     packet=pts,flags` (its output to /dev/null); the counts are compared.
//     Target <= 0.5x.
//   - thumbnails of the 1080p movie: a timeline job (no cache, no waveform)
//     from its start to its first thumbnail ("first", target <= 1 s) and to
//     every key frame's thumbnail ("strip"), against `ffmpeg -skip_frame
//     nokey -i X -vf scale=160:-2 -fps_mode passthrough thumbs%04d.jpg`.
//     Target strip <= 0.5x.
//   - the waveform of the two-hour movie's sound (ReadWaveform), against
//     `ffmpeg -i X -map 0:a -f null -`. Target <= 1.0x.
// The window (offscreen, the real timeline view, 1200 pixels wide) building
// the two-hour movie's whole timeline once, then opening it again from the
// cache 3 times. Its event loop is watched two ways at once:
//   - a 5 ms timer on the window's thread: the longest gap between its
//     ticks, from OpenMovie to completion. On a shared machine this gap also
//     holds the time the thread was not scheduled at all, so the same window,
//     shown with no movie, is watched the same way for as long just before
//     (the idle baseline of this run);
//   - every event the application delivers, timed (wall and the thread's
//     own CPU time): the longest single piece of work on the window's thread,
//     which the machine's load does not inflate (CPU time).
// Target <= 50 ms: the longest event's CPU time, and the longest gap beyond
// what the idle baseline shows. Then the peak memory of the process (target
// <= 300 MB), and for the second open: OpenMovie to everything shown
// (target <= 100 ms). Targets are printed, not asserted.
//
//   bench_timeline LONG_MOVIE HD_MOVIE
// FW_BENCH_TIMELINE_CACHE=FOLDER keeps the cache there (a second run starts
// from it) and stops after the window's rows: for profiling the window.
#include "app/TimelineView.h"
#include "media/MovieReader.h"
#include "media/TimelineJob.h"
#include "media/Waveform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <ctime>
#include <typeinfo>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

double TimeShell(const std::string& command) {
    const auto t = Clock::now();
    const int rc = std::system(command.c_str());
    const double s = Since(t);
    if (rc != 0) std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
    return s;
}

void Row(const char* name, const std::vector<double>& ours, const std::vector<double>& theirs, double target) {
    const double a = Median(ours), b = Median(theirs);
    std::printf("%-34s ours %8.3f s   tool %8.3f s   ratio %5.2fx   target <= %.1fx %s\n", name, a, b, a / b, target,
                a / b <= target ? "met" : "MISSED");
}

// CPU time of the whole process (all its threads) so far.
double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double PeakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Times every event delivered on the window's thread (the outermost
// delivery only: events sent from inside a handler are part of it).
class TTimedApp : public QApplication {
public:
    using QApplication::QApplication;
    struct TWorst {
        double Wall = 0, Cpu = 0;
        std::string What;  // the event's type and receiver of the longest (by CPU)
    };
    TWorst Worst;
    bool Recording = false;

    bool notify(QObject* receiver, QEvent* event) override {
        if (!Recording || FDepth > 0) return QApplication::notify(receiver, event);
        ++FDepth;
        const auto t = Clock::now();
        const double c = ThreadCpu();
        const int type = int(event->type());
        const bool done = QApplication::notify(receiver, event);
        const double cpu = ThreadCpu() - c, wall = Since(t);
        --FDepth;
        Worst.Wall = std::max(Worst.Wall, wall);
        if (cpu > Worst.Cpu) {
            Worst.Cpu = cpu;
            Worst.What = "event " + std::to_string(type) + " to " + receiver->metaObject()->className();
        }
        return done;
    }

private:
    int FDepth = 0;
};

TTimedApp* App = nullptr;

// The window's event loop: the longest gap between ticks of a 5 ms timer
// and the longest single event, over one stretch.
struct TLoopWatch {
    static constexpr double kTick = 0.005;
    double MaxGap = 0;
    TTimedApp::TWorst Worst;
};

class TBeat {
public:
    TBeat() {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(int(TLoopWatch::kTick * 1000));
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            FMaxGap = std::max(FMaxGap, std::chrono::duration<double>(now - FLast).count());
            FLast = now;
        });
    }
    void Start() {
        FMaxGap = 0;
        App->Worst = {};
        App->Recording = true;
        FLast = Clock::now();
        FTimer.start();
    }
    TLoopWatch Stop() {
        FMaxGap = std::max(FMaxGap, std::chrono::duration<double>(Clock::now() - FLast).count());
        FTimer.stop();
        App->Recording = false;
        return {FMaxGap, App->Worst};
    }

private:
    QTimer FTimer;
    Clock::time_point FLast;
    double FMaxGap = 0;
};

// The window building a movie's timeline, and the same window idle for as long just before.
struct TWindowRun {
    TLoopWatch Idle, Build;
    double Seconds = 0, Cpu = 0;  // OpenMovie to completion: wall, and the CPU time of all threads
    bool FromCache = false;
};

TWindowRun BuildInWindow(const std::string& path, const std::string& cache, double idleSeconds) {
    media::TMovieReader reader;
    reader.Open(path, false);
    const media::TMovieFacts facts = reader.Facts();
    TWindowRun run;
    TTimelineView view;
    view.resize(1200, view.sizeHint().height());
    view.show();
    TBeat beat;
    {
        QEventLoop idle;
        QTimer::singleShot(int(idleSeconds * 1000), &idle, &QEventLoop::quit);
        beat.Start();
        idle.exec();
        run.Idle = beat.Stop();
    }
    QEventLoop loop;
    QObject::connect(&view, &TTimelineView::Changed, [&] {
        if (view.Complete()) loop.quit();
    });
    beat.Start();
    const auto t = Clock::now();
    const double cpu = ProcessCpu();
    view.OpenMovie(QString::fromStdString(path), facts.FrameCount, facts.FrameRate, QString::fromStdString(cache));
    if (!view.Complete()) loop.exec();
    run.Seconds = Since(t);
    run.Cpu = ProcessCpu() - cpu;
    run.Build = beat.Stop();
    run.FromCache = view.BuiltFromCache();
    return run;
}

void PrintLoop(const char* name, const TWindowRun& r) {
    const double beyond = std::max(0.0, r.Build.MaxGap - r.Idle.MaxGap);
    const bool met = r.Build.Worst.Cpu <= 0.050 && beyond <= 0.050;
    std::printf("  %s: longest gap %.1f ms (idle just before: %.1f ms), longest event %.1f ms wall / %.1f ms CPU (%s); "
                "target <= 50 ms %s\n",
                name, r.Build.MaxGap * 1000, r.Idle.MaxGap * 1000, r.Build.Worst.Wall * 1000, r.Build.Worst.Cpu * 1000,
                r.Build.Worst.What.c_str(), met ? "met" : "MISSED");
}

// A timeline job on the 1080p movie: to the first thumbnail and to the whole strip.
void JobStrip(const std::string& path, double* first, double* whole, int* thumbs) {
    std::mutex m;
    std::condition_variable cv;
    double firstAt = -1;
    media::TJobEvents events;
    const auto t = Clock::now();
    events.Picture = [&](int64_t) {
        std::lock_guard lock(m);
        if (firstAt < 0) firstAt = Since(t);
    };
    media::TTimelineSpec spec;
    spec.Path = path;
    spec.Wave = false;
    auto job = media::TTimelineJob::Start(spec, events);
    job->WaitComplete(std::chrono::hours(1));
    *whole = Since(t);
    *first = firstAt;
    *thumbs = int(job->Info().ThumbFrames.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_timeline LONG_MOVIE HD_MOVIE\n");
        return 2;
    }
    const std::string longMovie = argv[1], hdMovie = argv[2];
    const fs::path tmp = fs::temp_directory_path() / ("fw_bench_timeline_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    fs::create_directories(tmp / "run");
    fs::permissions(tmp / "run", fs::perms::owner_all);
    TTimedApp app(argc, argv);
    App = &app;

    // The window first, so that the peak memory is the window's with the two-hour timeline.
    const std::string cache = getenv("FW_BENCH_TIMELINE_CACHE") ? getenv("FW_BENCH_TIMELINE_CACHE") : (tmp / "cache").string();
    const TWindowRun built = BuildInWindow(longMovie, cache, 5.0);
    const double peak = PeakMegabytes();
    std::printf("window, two-hour movie: built in %.2f s%s, peak memory %.0f MB (target <= 300 MB %s)\n", built.Seconds,
                built.FromCache ? " (FROM THE CACHE)" : "", peak, peak <= 300 ? "met" : "MISSED");
    PrintLoop("event loop while building", built);
    std::vector<double> reopen, reopenCpu;
    TWindowRun worst;
    for (int r = 0; r < kRounds; ++r) {
        const TWindowRun again = BuildInWindow(longMovie, cache, 0.5);
        if (!again.FromCache) std::printf("  second open %d did not come from the cache\n", r);
        reopen.push_back(again.Seconds);
        reopenCpu.push_back(again.Cpu);
        if (again.Build.Worst.Cpu >= worst.Build.Worst.Cpu) worst = again;
    }
    std::printf("window, second open from the cache: everything shown in %.0f ms (median of %.0f, %.0f, %.0f; target <= 100 ms %s)\n",
                Median(reopen) * 1000, reopen[0] * 1000, reopen[1] * 1000, reopen[2] * 1000,
                Median(reopen) <= 0.100 ? "met" : "MISSED");
    std::printf("  the CPU time that took (all threads; what the machine's load does not stretch): %.0f ms (median)\n",
                Median(reopenCpu) * 1000);
    PrintLoop("event loop while opening from the cache (worst)", worst);
    std::fflush(stdout);
    if (getenv("FW_BENCH_TIMELINE_CACHE")) return 0;  // the window rows alone, for profiling

    // Key frame ticks.
    std::vector<double> ours, theirs;
    size_t keys = 0;
    for (int r = 0; r < kRounds; ++r) {
        const auto t = Clock::now();
        media::TMovieReader reader;
        reader.Open(longMovie);
        keys = reader.KeyFrames().Frames.size();
        ours.push_back(Since(t));
        theirs.push_back(TimeShell("ffprobe -v error -select_streams v -show_entries packet=pts,flags -of csv=p=0 " +
                                   Q(longMovie) + " > /dev/null"));
    }
    const std::string probed = (tmp / "keys.txt").string();
    std::system(("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + Q(longMovie) +
                 " | grep -c K > " + Q(probed)).c_str());
    std::FILE* f = std::fopen(probed.c_str(), "r");
    long probedKeys = -1;
    if (f) {
        if (std::fscanf(f, "%ld", &probedKeys) != 1) probedKeys = -1;
        std::fclose(f);
    }
    Row("key frame ticks, 2 h", ours, theirs, 0.5);
    std::printf("  key frames: ours %zu, ffprobe %ld %s\n", keys, probedKeys, long(keys) == probedKeys ? "(same)" : "(DIFFER)");
    std::fflush(stdout);

    // Thumbnails of the 1080p movie.
    ours.clear();
    theirs.clear();
    std::vector<double> firsts;
    int thumbs = 0;
    for (int r = 0; r < kRounds; ++r) {
        double first = 0, whole = 0;
        JobStrip(hdMovie, &first, &whole, &thumbs);
        firsts.push_back(first);
        ours.push_back(whole);
        const fs::path out = tmp / ("thumbs" + std::to_string(r));
        fs::create_directories(out);
        theirs.push_back(TimeShell("ffmpeg -v error -skip_frame nokey -i " + Q(hdMovie) +
                                   " -vf scale=160:-2 -fps_mode passthrough " + Q((out / "thumbs%04d.jpg").string())));
        fs::remove_all(out);
    }
    Row("whole strip, 1080p 10 min", ours, theirs, 0.5);
    std::printf("  first thumbnail after %.3f s (median; target <= 1 s %s); %d thumbnails\n", Median(firsts),
                Median(firsts) <= 1.0 ? "met" : "MISSED", thumbs);
    std::fflush(stdout);

    // The waveform of the two-hour movie.
    ours.clear();
    theirs.clear();
    for (int r = 0; r < kRounds; ++r) {
        const auto t = Clock::now();
        media::TWaveform wave;
        media::ReadWaveform(longMovie, wave);
        ours.push_back(Since(t));
        theirs.push_back(TimeShell("ffmpeg -v error -i " + Q(longMovie) + " -map 0:a -f null -"));
    }
    Row("waveform, 2 h", ours, theirs, 1.0);

    fs::remove_all(tmp);
    return 0;
}
