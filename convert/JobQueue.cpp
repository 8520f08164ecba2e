/*
 * Keeps a stored list of clip conversion jobs and runs them one at a time. QueueEntry turns output
 * settings into a JSON entry that holds the source, the output, the frame range or ranges, and a
 * list of command-line style options. ClipJobSpecOfEntry parses such an entry back into a
 * media::TClipJobSpec and returns an error text, or "" on success. TJobQueue loads the list from
 * the hive when it is built and saves it after every change. It then runs Start, Next,
 * StartClipJob and JobEnded, and calls Next again until no waiting job is left or Stop is called.
 * Progress and end events come through TJobSignals over queued connections, so the queue's state
 * changes only on the queue object's thread.
 */
#include "convert/JobQueue.h"

#include "common/JobSignals.h"
#include "media/Compressors.h"
#include "platform/Hive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <utility>

namespace {

// The whole list is stored as compact JSON under this value name below the queue key.
const QString kValue = QStringLiteral("Jobs");

QJsonArray Strings(const QStringList& list) {
    QJsonArray a;
    for (const QString& s : list) a.append(s);
    return a;
}

bool ToInt(const QString& text, int& value) {
    bool ok = false;
    // value is written even when parsing fails, where toInt gives 0. Callers rely on the returned
    // flag, not on value.
    value = text.toInt(&ok);
    return ok;
}

// GIF dithering as fwmedia names it, by TAnimSettings::Dither.
const QString kDitherNames[] = {QStringLiteral("none"), QStringLiteral("bayer"), QStringLiteral("diffusion")};

// The position in kDitherNames becomes the TAnimSettings::Dither value. An unknown name leaves
// dither unchanged and fails.
bool DitherOf(const QString& name, int32_t& dither) {
    for (int i = 0; i < 3; ++i)
        if (name == kDitherNames[i]) return dither = i, true;
    return false;
}

// A size limit as fwmedia writes it: "8M", "25MB" or a bare number of MB, above 0.
bool SizeLimit(QString text, double& mb) {
    // "MB" is checked before "M", so "25MB" loses both letters and reads as 25. "8m" reads as 8.
    // "0" and "2000000" are refused by the range check below.
    if (text.endsWith(QLatin1String("MB"), Qt::CaseInsensitive)) text.chop(2);
    else if (text.endsWith(QLatin1Char('M'), Qt::CaseInsensitive)) text.chop(1);
    bool ok = false;
    mb = text.toDouble(&ok);
    return ok && mb > 0 && mb <= 1e6;
}

}  // namespace

// A single range is written as start and end. A non-empty ranges vector replaces both and also
// carries split. The options use the same names that ClipJobSpecOfEntry parses.
QJsonObject QueueEntry(const TOutputSettings& settings, TClipFormat format, const QString& source,
                       const QString& output, double frameRate, int32_t rangeStart, int32_t rangeEnd,
                       const std::vector<media::TFrameRange>& ranges, bool split, uint16_t width, uint16_t height,
                       uint16_t audioFormatIndex) {
    QJsonObject e;
    e[QStringLiteral("source")] = source;
    e[QStringLiteral("output")] = output;
    e[QStringLiteral("frame_rate")] = frameRate;
    if (ranges.empty()) {
        e[QStringLiteral("start")] = rangeStart;
        e[QStringLiteral("end")] = rangeEnd;
    } else {
        QJsonArray r;
        for (const media::TFrameRange& range : ranges)
            r.append(QJsonArray{static_cast<qint64>(range.First), static_cast<qint64>(range.End)});
        e[QStringLiteral("ranges")] = r;
        e[QStringLiteral("split")] = split;
    }
    QStringList o;
    // 0 x 0 is written as no size at all. Any other pair is written in full, even if one side is
    // 0.
    const auto size = [&] {
        if (width != 0 || height != 0)
            o << QStringLiteral("--width") << QString::number(width) << QStringLiteral("--height")
              << QString::number(height);
    };
    switch (format) {
    case TClipFormat::Copy:
        o << QStringLiteral("--copy");
        break;
    case TClipFormat::Mp4:
    case TClipFormat::WebM:
    case TClipFormat::Av1: {
        // Only the block for the chosen format is written. The parser later copies the values into
        // all three web blocks.
        const TWebSettings& w = format == TClipFormat::Mp4    ? settings.Mp4
                                : format == TClipFormat::WebM ? settings.WebM
                                                              : settings.Av1;
        o << (format == TClipFormat::Mp4    ? QStringLiteral("--mp4")
              : format == TClipFormat::WebM ? QStringLiteral("--webm")
                                            : QStringLiteral("--av1"))
          << QStringLiteral("--crf") << QString::number(w.Crf) << QStringLiteral("--preset") << w.Preset
          << QStringLiteral("--audio-bitrate") << QString::number(w.AudioKbps);
        size();
        if (!w.WithAudio) o << QStringLiteral("--no-audio");
        // The 'g' format with 12 digits keeps a fractional limit such as 7.5 as "7.5M", which
        // SizeLimit reads back.
        if (w.MaxSizeMB > 0) o << QStringLiteral("--max-size") << QString::number(w.MaxSizeMB, 'g', 12) + QLatin1Char('M');
        if (format == TClipFormat::Av1 && w.AacSound) o << QStringLiteral("--aac");
        break;
    }
    case TClipFormat::Gif:
    case TClipFormat::WebP: {
        const TAnimSettings& a = format == TClipFormat::Gif ? settings.Gif : settings.WebP;
        o << (format == TClipFormat::Gif ? QStringLiteral("--gif") : QStringLiteral("--webp")) << QStringLiteral("--fps")
          << QString::number(a.Fps) << QStringLiteral("--width") << QString::number(a.Width);
        if (!a.Loop) o << QStringLiteral("--no-loop");
        if (format == TClipFormat::Gif)
            o << QStringLiteral("--dither") << kDitherNames[std::clamp(a.Dither, 0, 2)] << QStringLiteral("--palette")
              << (a.PalettePerScene ? QStringLiteral("scene") : QStringLiteral("clip"));
        else
            o << QStringLiteral("--quality") << QString::number(a.Quality);
        break;
    }
    case TClipFormat::Avi:
        o << QStringLiteral("--avi");
        if (!settings.VideoCompressorName.isEmpty()) o << QStringLiteral("--video-compressor") << settings.VideoCompressorName;
        if (!settings.AudioCompressorName.isEmpty()) o << QStringLiteral("--audio-compressor") << settings.AudioCompressorName;
        // AVI falls through to share the size, audio-format and no-audio options with WMV. The
        // format test keeps --profile for WMV only.
        [[fallthrough]];
    case TClipFormat::Wmv:
        if (format == TClipFormat::Wmv) o << QStringLiteral("--profile") << settings.WMVSelected;
        size();
        o << QStringLiteral("--audio-format") << QString::number(audioFormatIndex);
        if (!settings.WithAudio) o << QStringLiteral("--no-audio");
        break;
    }
    e[QStringLiteral("options")] = Strings(o);
    return e;
}

std::string ClipJobSpecOfEntry(const QJsonObject& entry, media::TClipJobSpec& spec) {
    const QString source = entry.value(QStringLiteral("source")).toString();
    const QString output = entry.value(QStringLiteral("output")).toString();
    if (source.isEmpty() || output.isEmpty()) return "The job needs a source and an output file.";
    std::vector<media::TFrameRange> ranges;
    int32_t start = 0, end = 0;
    const QJsonArray r = entry.value(QStringLiteral("ranges")).toArray();
    if (!r.isEmpty()) {
        for (const QJsonValue& v : r) {
            const QJsonArray pair = v.toArray();
            // Each segment must be a pair of numbers where the second is greater than the first.
            // So [10,10] is refused.
            if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble() || pair[1].toInteger() <= pair[0].toInteger())
                return "Each segment of the job must hold at least one frame.";
            ranges.push_back({pair[0].toInteger(), pair[1].toInteger()});
        }
        // The first segment also fills start and end for ClipJobSpec. The full list is set in
        // spec.Ranges afterwards.
        start = static_cast<int32_t>(ranges.front().First);
        end = static_cast<int32_t>(ranges.front().End);
    } else {
        if (!entry.value(QStringLiteral("start")).isDouble() || !entry.value(QStringLiteral("end")).isDouble())
            return "The job has no range of frames.";
        start = entry.value(QStringLiteral("start")).toInt();
        end = entry.value(QStringLiteral("end")).toInt();
        if (end <= start) return "The job's range holds no frame.";
    }
    const double frameRate = entry.value(QStringLiteral("frame_rate")).toDouble();
    // The negated test also refuses NaN, and a missing key, which reads as 0.
    if (!(frameRate > 0)) return "The job does not state the movie's frame rate.";

    TOutputSettings settings;
    TClipFormat format = TClipFormat::Wmv;
    // These are the values used when no option sets them. AVI and WMV keep 320 x 240, while the
    // web formats turn an unset size into 0 x 0 below.
    int width = 320, height = 240, audioFormat = 0;
    bool sizeGiven = false;
    double maxSizeMB = 0;
    const QJsonArray options = entry.value(QStringLiteral("options")).toArray();
    // Options are read left to right, and a later option overwrites an earlier one. An option that
    // takes a value reads the next element through next, which advances i past it.
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString a = options[i].toString();
        const auto next = [&](QString& out) {
            if (i + 1 >= options.size()) return false;
            out = options[++i].toString();
            return true;
        };
        QString v;
        // The lambda is run at once. It returns false for an unknown option, or for a missing or
        // bad value. Options without a value reach the final return true.
        const bool ok = [&] {
            if (a == QLatin1String("--copy")) format = TClipFormat::Copy;
            else if (a == QLatin1String("--mp4")) format = TClipFormat::Mp4;
            else if (a == QLatin1String("--webm")) format = TClipFormat::WebM;
            else if (a == QLatin1String("--av1")) format = TClipFormat::Av1;
            else if (a == QLatin1String("--gif")) format = TClipFormat::Gif;
            else if (a == QLatin1String("--webp")) format = TClipFormat::WebP;
            else if (a == QLatin1String("--aac")) settings.Av1.AacSound = true;
            else if (a == QLatin1String("--no-loop")) settings.Gif.Loop = settings.WebP.Loop = false;
            else if (a == QLatin1String("--fps"))
                return next(v) && ToInt(v, settings.Gif.Fps) && ToInt(v, settings.WebP.Fps) && settings.Gif.Fps >= 5 &&
                       settings.Gif.Fps <= 30;
            else if (a == QLatin1String("--dither"))
                return next(v) && DitherOf(v, settings.Gif.Dither);
            else if (a == QLatin1String("--palette"))
                return next(v) && (v == QLatin1String("clip") || v == QLatin1String("scene")) &&
                       (settings.Gif.PalettePerScene = v == QLatin1String("scene"), true);
            else if (a == QLatin1String("--quality"))
                return next(v) && ToInt(v, settings.WebP.Quality) && settings.WebP.Quality >= 0 &&
                       settings.WebP.Quality <= 100;
            else if (a == QLatin1String("--max-size")) return next(v) && SizeLimit(v, maxSizeMB);
            else if (a == QLatin1String("--avi")) format = TClipFormat::Avi;
            else if (a == QLatin1String("--no-audio")) settings.WithAudio = false;
            else if (a == QLatin1String("--profile")) return next(settings.WMVSelected);
            else if (a == QLatin1String("--width")) return sizeGiven = true, next(v) && ToInt(v, width);
            else if (a == QLatin1String("--height")) return sizeGiven = true, next(v) && ToInt(v, height);
            else if (a == QLatin1String("--audio-format")) return next(v) && ToInt(v, audioFormat);
            else if (a == QLatin1String("--crf"))
                return next(v) && ToInt(v, settings.Mp4.Crf) && ToInt(v, settings.WebM.Crf) && ToInt(v, settings.Av1.Crf);
            else if (a == QLatin1String("--preset"))
                return next(v) && (settings.Mp4.Preset = settings.WebM.Preset = settings.Av1.Preset = v, true);
            else if (a == QLatin1String("--audio-bitrate"))
                return next(v) && ToInt(v, settings.Mp4.AudioKbps) && ToInt(v, settings.WebM.AudioKbps) &&
                       ToInt(v, settings.Av1.AudioKbps);
            else if (a == QLatin1String("--video-compressor")) return next(settings.VideoCompressorName);
            else if (a == QLatin1String("--audio-compressor")) return next(settings.AudioCompressorName);
            else return false;
            return true;
        }();
        // The error names the option that failed. A bad value is reported under the option that
        // took it.
        if (!ok) return "The job's option " + a.toStdString() + " is not understood.";
    }
    // These limits keep the values within the uint16_t that ClipJobSpec takes.
    if (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF || audioFormat < 0 || audioFormat > 0xFFFF)
        return "The job's frame size or audio format is out of range.";
    const bool web = format == TClipFormat::Mp4 || format == TClipFormat::WebM || format == TClipFormat::Av1;
    const bool anim = format == TClipFormat::Gif || format == TClipFormat::WebP;
    // A size limit on an AVI, WMV, copy or animation job is refused rather than ignored.
    if (maxSizeMB > 0 && !web) return "The job's size limit goes with MP4, WebM and AV1 clips only.";
    // An animation's --width is its own; the height follows the picture's shape.
    if (anim && sizeGiven) settings.Gif.Width = settings.WebP.Width = width;
    // Copy jobs and animations ignore the frame size. A web job without --width or --height keeps
    // the source size.
    if (format == TClipFormat::Copy || anim || (web && !sizeGiven)) width = height = 0;
    // --no-audio sets only the top-level flag, so it is copied into each web block here.
    if (!settings.WithAudio) settings.Mp4.WithAudio = settings.WebM.WithAudio = settings.Av1.WithAudio = false;
    settings.Mp4.MaxSizeMB = settings.WebM.MaxSizeMB = settings.Av1.MaxSizeMB = maxSizeMB;
    // For AV1, the container follows the output name: ".webm" in any case picks WebM, and any
    // other name picks MP4.
    settings.Av1.InWebM = output.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive);
    // Compressor names are bound to compressors only for AVI jobs. A name that cannot be bound
    // stops the job with an error.
    if (format == TClipFormat::Avi) {
        using media::TCompressorCategory;
        if (!settings.VideoCompressorName.isEmpty()) {
            settings.VideoCompressor =
                media::BindCompressorByNameOrEncoder(TCompressorCategory::Video, settings.VideoCompressorName.toStdString());
            if (!settings.VideoCompressor)
                return "The video compressor " + settings.VideoCompressorName.toStdString() + " is not available.";
        }
        if (!settings.AudioCompressorName.isEmpty()) {
            settings.AudioCompressor =
                media::BindCompressorByNameOrEncoder(TCompressorCategory::Audio, settings.AudioCompressorName.toStdString());
            if (!settings.AudioCompressor)
                return "The audio compressor " + settings.AudioCompressorName.toStdString() + " is not available.";
        }
    }
    spec = ClipJobSpec(settings, source, output, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                       static_cast<uint16_t>(audioFormat), start, end, format, frameRate);
    spec.Ranges = std::move(ranges);
    // Split is kept only when segments exist. A true split flag on a single-range entry is
    // dropped.
    spec.Split = !spec.Ranges.empty() && entry.value(QStringLiteral("split")).toBool();
    return "";
}

// A missing key gives an empty string.
QString TQueuedJob::Source() const { return Entry.value(QStringLiteral("source")).toString(); }
QString TQueuedJob::Output() const { return Entry.value(QStringLiteral("output")).toString(); }

QString StateName(TQueuedJob::TState state) {
    switch (state) {
    case TQueuedJob::Waiting: return QStringLiteral("waiting");
    case TQueuedJob::Running: return QStringLiteral("running");
    case TQueuedJob::Done: return QStringLiteral("done");
    case TQueuedJob::Stopped: return QStringLiteral("stopped");
    case TQueuedJob::Failed: return QStringLiteral("failed");
    }
    return {};
}

// The list lives under rootKey followed by "\Queue", and is loaded at once.
TJobQueue::TJobQueue(std::shared_ptr<THive> hive, QString rootKey, QObject* parent)
    : QObject(parent), FHive(std::move(hive)), FKey(std::move(rootKey) + QStringLiteral("\\Queue")) {
    Load();
}

TJobQueue::~TJobQueue() {
    // The job is cancelled and its end awaited; the hive keeps it "running",
    // which the next start shows as stopped.
    FJob.reset();
    // FJob is released first, while FSignals, which received its events, still exists.
    FSignals.reset();
}

void TJobQueue::Load() {
    const auto text = FHive->ReadText(FKey, kValue);
    if (!text) return;
    // Missing or unreadable JSON yields an empty array, so the queue starts empty. Entries that
    // are not objects, or are empty, are skipped.
    const QJsonArray jobs = QJsonDocument::fromJson(text->toUtf8()).object().value(QStringLiteral("jobs")).toArray();
    for (const QJsonValue& v : jobs) {
        QJsonObject entry = v.toObject();
        if (entry.isEmpty()) continue;
        TQueuedJob job;
        // take removes state and error, so Entry holds only the job's description. Save adds them
        // back.
        const QString state = entry.take(QStringLiteral("state")).toString();
        job.Error = entry.take(QStringLiteral("error")).toString();
        // A stored "running" job is loaded as Stopped. An absent or unknown state is loaded as
        // Waiting.
        job.State = state == QLatin1String("done")                                           ? TQueuedJob::Done
                    : state == QLatin1String("failed")                                       ? TQueuedJob::Failed
                    : state == QLatin1String("stopped") || state == QLatin1String("running") ? TQueuedJob::Stopped
                                                                                             : TQueuedJob::Waiting;
        job.Entry = std::move(entry);
        FJobs.push_back(std::move(job));
    }
}

// Each call rewrites the whole list, including the state and error of every job.
void TJobQueue::Save() {
    QJsonArray jobs;
    for (const TQueuedJob& job : FJobs) {
        QJsonObject entry = job.Entry;
        entry[QStringLiteral("state")] = StateName(job.State);
        if (!job.Error.isEmpty()) entry[QStringLiteral("error")] = job.Error;
        jobs.append(entry);
    }
    FHive->WriteText(FKey, kValue,
                    QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("jobs"), jobs}}).toJson(QJsonDocument::Compact)));
}

// The job keeps TQueuedJob's default state. It is saved and announced at once.
void TJobQueue::Add(QJsonObject entry) {
    TQueuedJob job;
    job.Entry = std::move(entry);
    FJobs.push_back(std::move(job));
    Save();
    emit changed();
}

bool TJobQueue::Remove(int index) {
    // The running job cannot be removed. Removing a job before it shifts FCurrent down: with
    // FCurrent at 3, Remove(1) leaves it at 2.
    if (index < 0 || index >= static_cast<int>(FJobs.size()) || index == FCurrent) return false;
    FJobs.erase(FJobs.begin() + index);
    if (FCurrent > index) --FCurrent;
    Save();
    emit changed();
    return true;
}

bool TJobQueue::MoveUp(int index) {
    // FCurrent follows the running job across the swap. With FCurrent at 2, MoveUp(2) makes it 1,
    // and MoveUp(3) makes it 3.
    if (index <= 0 || index >= static_cast<int>(FJobs.size())) return false;
    std::swap(FJobs[index - 1], FJobs[index]);
    if (FCurrent == index) --FCurrent;
    else if (FCurrent == index - 1) ++FCurrent;
    Save();
    emit changed();
    return true;
}

// MoveDown on the last index fails, because MoveUp is then given an index past the end.
bool TJobQueue::MoveDown(int index) { return MoveUp(index + 1); }

// restart names a job to set back to Waiting and clear of its error, unless it is running or
// already waiting. A value of -1 restarts nothing.
bool TJobQueue::Start(int restart) {
    if (restart >= 0 && restart < static_cast<int>(FJobs.size()) && restart != FCurrent &&
        FJobs[restart].State != TQueuedJob::Waiting) {
        FJobs[restart].State = TQueuedJob::Waiting;
        FJobs[restart].Error.clear();
        Save();
        emit changed();
    }
    bool any = false;
    for (const TQueuedJob& job : FJobs) any = any || job.State == TQueuedJob::Waiting;
    // Returns false only when no job is waiting and none is running. With a job running, setting
    // FRunning lets the queue go on after it ends.
    if (!any && FCurrent < 0) return false;
    FRunning = true;
    // When a job is already running, JobEnded calls Next once that job ends.
    if (FCurrent < 0) Next();
    return true;
}

void TJobQueue::Stop() {
    FRunning = false;
    // Only FRunning is cleared here. JobEnded records the outcome and emits finished.
    if (FJob) FJob->Cancel();  // its end comes as an event
}

void TJobQueue::Next() {
    while (FRunning) {
        int index = -1;
        // Always picks the waiting job with the lowest index.
        for (size_t i = 0; i < FJobs.size() && index < 0; ++i)
            if (FJobs[i].State == TQueuedJob::Waiting) index = static_cast<int>(i);
        if (index < 0) break;
        TQueuedJob& job = FJobs[index];
        media::TClipJobSpec spec;
        const std::string why = ClipJobSpecOfEntry(job.Entry, spec);
        // An entry that cannot be parsed is marked Failed with the reason, and the loop tries the
        // next waiting job.
        if (!why.empty()) {
            job.State = TQueuedJob::Failed;
            job.Error = QString::fromStdString(why);
            Save();
            emit changed();
            continue;
        }
        job.State = TQueuedJob::Running;
        job.Progress = job.Total = 0;
        FCurrent = index;
        Save();
        emit changed();
        // Each job gets its own signal object, which JobEnded drops.
        FSignals = std::make_unique<TJobSignals>();
        connect(FSignals.get(), &TJobSignals::progress, this, [this](const media::TJobProgress& p) {
            // Progress that arrives after FCurrent was cleared is ignored.
            if (FCurrent < 0) return;
            FJobs[FCurrent].Progress = p.Done;
            FJobs[FCurrent].Total = p.Total;
            emit progressed(FCurrent);
        }, Qt::QueuedConnection);
        connect(FSignals.get(), &TJobSignals::ended, this, &TJobQueue::JobEnded, Qt::QueuedConnection);
        // Only one job runs at a time, so Next returns right after starting it.
        FJob = media::StartClipJob(std::move(spec), FSignals->Events());
        return;
    }
    const bool wasRunning = FRunning;
    FRunning = false;
    // finished is emitted when the queue ran out while running, or when no job is running.
    if (wasRunning || FCurrent < 0) emit finished();
}

void TJobQueue::JobEnded(const media::TJobEnd& end) {
    FJob.reset();  // its thread has delivered its last event
    FSignals.reset();
    if (FCurrent >= 0) {
        TQueuedJob& job = FJobs[FCurrent];
        // The job end's Outcome maps to Done or Stopped, and any other outcome counts as Failed.
        // The error text is kept only for a failure.
        job.State = end.Outcome == media::TJobEnd::Done      ? TQueuedJob::Done
                    : end.Outcome == media::TJobEnd::Stopped ? TQueuedJob::Stopped
                                                             : TQueuedJob::Failed;
        job.Error = end.Outcome == media::TJobEnd::Failed ? QString::fromStdString(end.Error) : QString();
        FCurrent = -1;
        Save();
        emit changed();
    }
    // After Stop, the queue emits finished here instead of starting the next job.
    if (FRunning) Next();
    else emit finished();
}
