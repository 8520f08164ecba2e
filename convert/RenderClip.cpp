/*
 * Turns the window's output choices into a media clip job description, and turns the job's events
 * into captions, notices, preview moves and a failure message on a TRenderClipHost. ClipJobSpec
 * builds the description. TClipJobView takes the plan, progress, stop and end events and shows
 * them. TMailbox stores events under a mutex, whatever thread the job calls them on, so RenderClip
 * can take them on the calling thread. RenderClip starts the job, polls the mailbox every 100 ms,
 * passes what came to the view, turns a stop request into a cancel, and returns the view's verdict
 * when the end event arrives.
 */
#include "convert/RenderClip.h"

#include "common/MyCommonParams.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

QString CopyFallbackNotice(const std::string& why) {
    return QString::fromStdString(why) + QStringLiteral(" The clip is re-encoded to MP4 instead.");
}

int64_t ProgressPercent(int64_t done, int64_t total) {
    // A total of zero or less gives 0 rather than dividing by it. std::nearbyint rounds in the
    // current rounding mode, by default to nearest with ties to even: 1 of 8 is 12.5 and gives 12,
    // 3 of 8 is 37.5 and gives 38.
    if (total <= 0) return 0;
    return static_cast<int64_t>(std::nearbyint(double(done) * 100.0 / double(total)));
}

QString ProgressCaption(int64_t done, int64_t total) {
    return QStringLiteral("Progress: ") + QString::number(ProgressPercent(done, total)) + QStringLiteral("%");
}

QString PleaseWaitCaption(int pollCounter) {
    static const QString dots = QStringLiteral("..............");
    // The dot count is pollCounter + 1 clamped to 0..14: a counter of 0 gives one dot, 20 gives
    // all fourteen, and -5 gives none.
    const int n = std::max(0, std::min<int>(pollCounter + 1, static_cast<int>(dots.size())));
    return QStringLiteral("Please wait.") + dots.left(n);
}

media::TClipJobSpec ClipJobSpec(const TOutputSettings& settings, const QString& sourceFile, const QString& outputFile,
                                uint16_t width, uint16_t height, uint16_t audioFormatIndex, int32_t rangeStart,
                                int32_t rangeEnd, TClipFormat format, double frameRate) {
    media::TClipJobSpec spec;
    spec.FrameRate = frameRate;
    spec.Source = sourceFile.toStdString();
    spec.FirstFrame = rangeStart;
    spec.EndFrame = rangeEnd;
    spec.Width = width;
    spec.Height = height;
    spec.AudioFormatIndex = audioFormatIndex;
    spec.Output.FileName = outputFile.toStdString();
    spec.Output.ProfileGuid = settings.WMVSelected.toStdString();
    spec.AudioTrack = settings.AudioTrack;
    spec.AllAudio = settings.AllAudio;
    // Shared by the MP4, WebM, AV1 and copy cases. A size limit of 0 MB or less means none;
    // otherwise megabytes become bytes rounded to nearest, so 2.5 gives 2500000. AAC sound is
    // asked for only when the settings do not put the file in WebM.
    const auto webOptions = [](const TWebSettings& web) {
        media::TWebOptions o;
        o.Crf = web.Crf;
        o.Preset = web.Preset.toStdString();
        o.AudioKbps = web.AudioKbps;
        o.MaxBytes = web.MaxSizeMB > 0 ? static_cast<int64_t>(web.MaxSizeMB * 1e6 + 0.5) : 0;
        o.AacSound = web.AacSound && !web.InWebM;
        return o;
    };
    switch (format) {
        case TClipFormat::Wmv:
            spec.Output.Format = media::TOutputFormat::Asf;
            spec.WithAudio = settings.WithAudio;
            break;
        case TClipFormat::Avi:
            spec.Output.Format = media::TOutputFormat::Avi;
            spec.Output.VideoCompressor = settings.VideoCompressor;
            spec.Output.AudioCompressor = settings.AudioCompressor;
            spec.WithAudio = settings.WithAudio;
            break;
        case TClipFormat::Mp4:
            spec.Output.Format = media::TOutputFormat::Mp4;
            spec.Output.Web = webOptions(settings.Mp4);
            spec.WithAudio = settings.Mp4.WithAudio;
            break;
        case TClipFormat::WebM:
            spec.Output.Format = media::TOutputFormat::WebM;
            spec.Output.Web = webOptions(settings.WebM);
            spec.WithAudio = settings.WebM.WithAudio;
            break;
        case TClipFormat::Av1:
            spec.Output.Format = settings.Av1.InWebM ? media::TOutputFormat::Av1WebM : media::TOutputFormat::Av1Mp4;
            spec.Output.Web = webOptions(settings.Av1);
            spec.WithAudio = settings.Av1.WithAudio;
            break;
        case TClipFormat::Gif:
        case TClipFormat::WebP: {
            const TAnimSettings& a = format == TClipFormat::Gif ? settings.Gif : settings.WebP;
            spec.Output.Format = format == TClipFormat::Gif ? media::TOutputFormat::Gif : media::TOutputFormat::WebP;
            spec.Output.Anim.Fps = a.Fps;
            spec.Output.Anim.Loop = a.Loop;
            // Dither settings outside 0..2 are clamped before the cast, so 5 becomes 2 and -1
            // becomes 0.
            spec.Output.Anim.Dither = static_cast<media::TAnimOptions::TDither>(std::clamp(a.Dither, 0, 2));
            spec.Output.Anim.PalettePerScene = a.PalettePerScene;
            spec.Output.Anim.WebPQuality = a.Quality;
            // The animation's width comes from Anim.Width, with a negative value turned into 0, so
            // the frame size passed in is zeroed and no sound is written.
            spec.Output.Anim.Width = std::max(0, a.Width);
            spec.Width = spec.Height = 0;
            spec.WithAudio = false;
            break;
        }
        case TClipFormat::Copy:
            // The copy's size is the source's; the MP4 it may fall back to
            // keeps it too.
            spec.Output.Format = media::TOutputFormat::Copy;
            spec.Fallback = webOptions(settings.Mp4);
            spec.Fallback.MaxBytes = 0;  // a copy keeps the source's pictures: no size limit
            // Sound is always kept for a copy, whatever the MP4 page's WithAudio says.
            spec.WithAudio = true;
            break;
    }
    return spec;
}

TClipJobView::TClipJobView(TRenderClipHost& host, const QString& outputFile, int32_t rangeStart, int32_t rangeEnd)
    : FHost(host), FOutput(outputFile), FRangeStart(rangeStart), FRangeEnd(rangeEnd) {}

// Clears the hourglass however the view ends, including when RenderClip returns while a stop is
// winding down.
TClipJobView::~TClipJobView() { FHost.SetHourglass(false); }

void TClipJobView::Plan(const media::TJobPlan& plan) {
    // Any plan marks the job as started; RenderClip waits for this before it polls, pauses or
    // shows progress.
    FPlanned = true;
    // A copy that cannot be kept appends the fallback's colour note to the notice; a copy that can
    // be kept shows its sample-entry note only when that is non-empty. Other formats show nothing
    // here.
    if (plan.Copy && !plan.CanCopy)
        FHost.ShowNotice(CopyFallbackNotice(plan.Why) + QString::fromStdString(plan.FallbackColour));
    if (plan.Copy && plan.CanCopy && !plan.SampleEntryNote.empty())
        FHost.ShowNotice(QString::fromStdString(plan.SampleEntryNote));
}

void TClipJobView::Progress(const media::TJobProgress& progress, bool moveTimeLeft) {
    // Once a stop is asked for, progress is ignored, so the captions stay as they were while the
    // hourglass shows.
    if (FStopping) return;
    // With no known total the busy caption is cleared instead of showing 0%.
    if (progress.Total <= 0) {
        FHost.SetBusyCaption(QString());
        return;
    }
    FHost.SetBusyCaption(ProgressCaption(progress.Done, progress.Total));
    if (!moveTimeLeft) return;
    // The time left shows only once a frame is done and the estimate is not negative; the seconds
    // are divided by 86400 and passed to TimeLeftText as a fraction of a day.
    if (progress.Done > 0 && progress.SecondsLeft >= 0) {
        FHost.SetTimeLeftCaption(QStringLiteral("Finish in ") + TimeLeftText(progress.SecondsLeft / 86400.0L));
        FHost.SetTimeLeftVisible(true);
        FHost.SetBusyVisible(true);
    }
    // Once every frame is written the preview stays on the last frame.
    if (FHost.ShowPreviewWhenClipping()) {
        // Done frames are scaled onto the view's range in 64 bits: range 100..200 with 25 of 50
        // done gives 100 + 50 = 150, while all 50 done would give 200, one past the range, so the
        // position is capped at 199.
        const int64_t frames = int64_t(FRangeEnd) - FRangeStart;
        const int64_t done = progress.Total > 0 ? progress.Done * frames / progress.Total : 0;
        FHost.SetTrackBarPosition(static_cast<int32_t>(std::min<int64_t>(FRangeEnd - 1, FRangeStart + done)));
    }
}

void TClipJobView::Stopping() {
    // Only sets the flag and the cursor; RenderClip cancels the job itself after calling this.
    FStopping = true;
    FHost.SetHourglass(true);
}

bool TClipJobView::Finish(const media::TJobEnd& end) {
    // The captions and the hourglass go for every outcome before the result is decided.
    FHost.SetBusyVisible(false);
    FHost.SetTimeLeftVisible(false);
    FHost.SetHourglass(false);
    // A user stop still counts as made, unless it came before the file was;
    // a failure does not.
    if (end.Outcome == media::TJobEnd::Stopped) return !end.NothingWritten;
    if (end.Outcome == media::TJobEnd::Done) return true;
    // Any outcome other than Stopped or Done is a failure, shown with the output name and the
    // job's error text as the reason.
    FHost.ShowFailure(QStringLiteral("Fail to make clip ") + FOutput, QString::fromStdString(end.Error));
    return false;
}

namespace {

// The events of a job, kept until the waiting thread takes them.
class TMailbox {
public:
    // Each handler only stores its event under the lock and wakes the waiter: plans queue up in
    // order, progress keeps just the newest, and an end replaces any earlier one. The handlers
    // hold this, so the mailbox must outlive every call the job makes to them.
    media::TJobEvents Events() {
        media::TJobEvents e;
        e.Plan = [this](const media::TJobPlan& p) { Put([&] { FPlans.push_back(p); }); };
        e.Progress = [this](const media::TJobProgress& p) { Put([&] { FProgress = p; }); };
        e.End = [this](const media::TJobEnd& end) { Put([&] { FEnd = end; }); };
        return e;
    }
    // Waits up to `ms` for something new; what came is moved out.
    void Take(int ms, std::deque<media::TJobPlan>& plans, std::optional<media::TJobProgress>& progress,
              std::optional<media::TJobEnd>& end) {
        std::unique_lock lock(FMutex);
        // Returns at once if anything arrived since the last Take, early when something arrives,
        // otherwise after ms; the outputs are filled either way.
        FChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FNew; });
        FNew = false;
        // The plans are handed over and the stored progress dropped, so each plan and each
        // progress is delivered once.
        plans = std::move(FPlans);
        FPlans.clear();
        if (FProgress) progress = FProgress;
        FProgress.reset();
        // The end is copied but kept, so every later Take reports it again.
        if (FEnd) end = FEnd;
    }

private:
    template <class F>
    void Put(F f) {
        {
            std::lock_guard lock(FMutex);
            f();
            FNew = true;
        }
        // Notifying after the lock is released lets the woken thread take the mutex without
        // waiting on this one.
        FChanged.notify_all();
    }
    std::mutex FMutex;
    std::condition_variable FChanged;
    // Set by every Put and cleared by every Take; the wait's predicate checks it.
    bool FNew = false;
    std::deque<media::TJobPlan> FPlans;
    std::optional<media::TJobProgress> FProgress;
    std::optional<media::TJobEnd> FEnd;
};

}  // namespace

bool RenderClip(TRenderClipHost& host, const QString& sourceFile, const QString& outputFile, uint16_t width,
                uint16_t height, uint16_t audioFormatIndex, double frameRate, int32_t rangeStart, int32_t rangeEnd,
                TClipFormat format) {
    // A zero frame rate returns false before any spec is built or any message shown.
    if (frameRate == 0) return false;
    // The host's settings are read here, once per render.
    return RenderClip(host, ClipJobSpec(host.OutputSettings(), sourceFile, outputFile, width, height, audioFormatIndex,
                                        rangeStart, rangeEnd, format, frameRate));
}

bool RenderClip(TRenderClipHost& host, media::TClipJobSpec spec) {
    // The same check for callers that build the spec themselves.
    if (spec.FrameRate == 0) return false;
    // The preview follows the job over the frames its segments span.
    int64_t first = spec.FirstFrame, end = spec.EndFrame;
    // The range starts at the smallest First and ends at the largest End, the spec's own range
    // included: FirstFrame 10, EndFrame 20 with segments 50..60 and 5..8 gives 5..60.
    for (const auto& r : spec.Ranges) {
        first = std::min(first, r.First);
        end = std::max(end, r.End);
    }
    // The end is capped at the int32 maximum before narrowing; the first frame is narrowed as it
    // stands.
    TClipJobView view(host, QString::fromStdString(spec.Output.FileName), static_cast<int32_t>(first),
                      static_cast<int32_t>(std::min<int64_t>(end, std::numeric_limits<int32_t>::max())));
    // Declared before the job, so the job is destroyed first.
    TMailbox mailbox;
    auto job = media::StartClipJob(std::move(spec), mailbox.Events());
    // The newest progress seen, kept across polls so each poll shows it again even when none came.
    std::optional<media::TJobProgress> latest;
    int pollCounter = 0;
    bool stopping = false;
    for (;;) {
        std::deque<media::TJobPlan> plans;
        std::optional<media::TJobProgress> progress;
        std::optional<media::TJobEnd> end;
        // The end is taken at once; otherwise a poll lasts 100 ms.
        mailbox.Take(100, plans, progress, end);
        for (const auto& plan : plans) view.Plan(plan);
        if (progress) latest = progress;
        if (end) {
            // The last progress the job told is shown before it ends.
            if (progress && view.Started()) view.Progress(*progress, false);
            job.reset();
            // A job that ended before any plan, such as one that failed while being built, skips
            // the closing pause.
            if (view.Started()) {
                host.Pause(kClosingPauseMs);
                host.ProcessMessages();
            }
            return view.Finish(*end);
        }
        // Polls begin once the job is under way (built, its plan told).
        if (!view.Started()) continue;
        host.ProcessMessages();
        // The stop request is acted on once: later polls neither cancel again nor reset the
        // hourglass.
        if (!stopping && host.StopRequested()) {
            stopping = true;
            view.Stopping();
            job->Cancel();
        }
        if (latest) {
            // pollCounter counts only started polls: the 12th started poll passes moveTimeLeft
            // true, the counter drops to 0 and the increment below makes it 1, so from then on
            // every 11th poll moves the time left and the preview.
            view.Progress(*latest, pollCounter > 10);
            if (pollCounter > 10) pollCounter = 0;
        }
        ++pollCounter;
    }
}
