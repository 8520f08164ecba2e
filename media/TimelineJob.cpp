/*
 * Runs a TTimelineJob's Body on the job's thread and answers the window's getters from any thread,
 * with all shared state behind FMutex and FWake used to wake waiters. Body tries the cache first.
 * Otherwise it opens the movie, starts a waveform thread that appends buckets to FWave, reads the
 * key frames, and loops making thumbnails, putting exact ones for the view ahead of key-frame ones
 * nearest the view, until both the thumbnails and the waveform are done. It then stores the result
 * in the cache, publishes the whole waveform as FWhole, marks Complete, and keeps making exact
 * thumbnails for Focus changes until cancelled.
 */
#include "media/TimelineJob.h"

#include <algorithm>
#include <cstdlib>

namespace media {

namespace {
constexpr int64_t kMaxExactSpan = 400;   // frames in view for exact thumbnails
// KeepExact drops the entries farthest from the view beyond this many.
constexpr std::size_t kMaxExact = 600;   // exact thumbnails kept
}  // namespace

// The constructor is private, so Start is the only way to make a job, and the job it returns has
// already been started.
std::unique_ptr<TTimelineJob> TTimelineJob::Start(TTimelineSpec spec, TJobEvents events) {
    std::unique_ptr<TTimelineJob> job(new TTimelineJob(std::move(spec), std::move(events)));
    job->TJob::Start();
    return job;
}

TTimelineJob::TTimelineJob(TTimelineSpec spec, TJobEvents events) : TJob(std::move(events)), FSpec(std::move(spec)) {}

TTimelineJob::~TTimelineJob() {
    // The body uses the members: it ends before they go.
    Cancel();
    Wait();
}

// Notifies while holding FMutex, so a waiter between testing its predicate and sleeping cannot
// miss the wake-up; the waits in Body and WaitComplete test cancellation in their predicates.
void TTimelineJob::OnCancel() {
    std::lock_guard lock(FMutex);
    FWake.notify_all();
}

// Takes the range in either order. Exact thumbnails are asked for only when the view spans at most
// kMaxExactSpan frames: 1000 to 1300 qualifies, 1000 to 1500 does not. FFocusChanged wakes Body's
// final loop.
void TTimelineJob::Focus(int64_t from, int64_t to, bool exact) {
    std::lock_guard lock(FMutex);
    FFocusFrom = std::min(from, to);
    FFocusTo = std::max(from, to);
    FExactFocus = exact && FFocusTo - FFocusFrom <= kMaxExactSpan;
    FFocusChanged = true;
    FWake.notify_all();
}

// WaveBuckets counts FWhole once it exists and otherwise the buckets appended so far; PacketsRead
// adds the waveform thread's packets to those of the key-frame reader.
TTimelineJob::TInfo TTimelineJob::Info() const {
    std::lock_guard lock(FMutex);
    TInfo info = FInfo;
    info.WaveBuckets = FWhole ? FWhole->Peak.size() : FWave.Peak.size();
    info.PacketsRead += FWavePackets;
    return info;
}

// Copies the pixels out; SharedThumb gives the same picture without the copy.
bool TTimelineJob::Thumb(int64_t frame, TRgbPicture& out) const {
    const TThumbPtr p = SharedThumb(frame);
    if (!p) return false;
    out = *p;
    return true;
}

bool TTimelineJob::ExactThumb(int64_t frame, TRgbPicture& out) const {
    const TThumbPtr p = SharedExactThumb(frame);
    if (!p) return false;
    out = *p;
    return true;
}

TThumbPtr TTimelineJob::SharedThumb(int64_t frame) const {
    std::lock_guard lock(FMutex);
    auto it = FThumbs.find(frame);
    return it == FThumbs.end() ? nullptr : it->second;
}

TThumbPtr TTimelineJob::SharedExactThumb(int64_t frame) const {
    std::lock_guard lock(FMutex);
    auto it = FExact.find(frame);
    return it == FExact.end() ? nullptr : it->second;
}

// Copies the map of pointers only; the pictures themselves are shared.
std::map<int64_t, TThumbPtr> TTimelineJob::SharedThumbs() const {
    std::lock_guard lock(FMutex);
    return FThumbs;
}

// Reads from FWhole once it is set, because FWave is emptied at that point.
void TTimelineJob::WaveSince(std::size_t from, TWaveform& into) const {
    std::lock_guard lock(FMutex);
    into.AppendFrom(FWhole ? *FWhole : FWave, from);
}

std::shared_ptr<const TWaveform> TTimelineJob::WholeWave() const {
    std::lock_guard lock(FMutex);
    return FWhole;
}

// True only when Complete is set; a timeout, an ended job or a cancellation give false.
bool TTimelineJob::WaitComplete(std::chrono::milliseconds limit) const {
    std::unique_lock lock(FMutex);
    return FWake.wait_for(lock, limit, [this] { return FInfo.Complete || Ended() || Cancelled(); }) && FInfo.Complete;
}

// Returns false, so that Body reads the movie, when there is no cache folder, no valid entry, or
// the entry lacks parts this spec wants. On success everything, including the whole waveform, is
// there at once, and Complete is set.
bool TTimelineJob::LoadFromCache(const TFileIdentity& id) {
    if (FSpec.CacheFolder.empty()) return false;
    std::optional<TTimelineData> data = TTimelineCache(FSpec.CacheFolder, FSpec.CacheLimit).Load(id);
    if (!data) return false;
    // A cache made with the filmstrip or the waveform off lacks them: build again when they are wanted now.
    if (FSpec.Thumbs && data->Thumbs.empty() && !data->KeyFrames.empty()) return false;
    if (FSpec.Wave && data->HasSound && data->Wave.Empty()) return false;
    std::lock_guard lock(FMutex);
    FInfo.Known = true;
    FInfo.FrameCount = data->FrameCount;
    FInfo.ThumbWidth = data->ThumbWidth;
    FInfo.ThumbHeight = data->ThumbHeight;
    FInfo.KeyFrames = std::move(data->KeyFrames);
    for (auto& [frame, picture] : data->Thumbs) {
        FInfo.ThumbFrames.push_back(frame);
        FThumbs.emplace_hint(FThumbs.end(), frame, std::make_shared<const TRgbPicture>(std::move(picture)));
    }
    FInfo.HasSound = data->HasSound;
    FInfo.WaveBucketSeconds = data->Wave.BucketSeconds;
    // Stored as FWhole rather than FWave, so that WaveSince, WholeWave and Info see the cached
    // waveform.
    FWhole = std::make_shared<const TWaveform>(std::move(data->Wave));
    FWaveDone = true;
    FInfo.FromCache = true;
    FInfo.Complete = true;
    return true;
}

// The next key frame to make a thumbnail of: in view first (nearest the
// middle of the view), then outwards.
bool TTimelineJob::NextKeyThumb(const std::vector<int64_t>& todo, int64_t* frame) {
    std::lock_guard lock(FMutex);
    const int64_t mid = (FFocusFrom + FFocusTo) / 2;
    int64_t best = -1, bestDistance = 0;
    for (const int64_t f : todo) {
        if (FThumbs.count(f)) continue;
        const bool inView = f >= FFocusFrom && f <= FFocusTo;
        // Frames in view come before any outside it; among each, the nearest first.
        const int64_t distance = (inView ? 0 : int64_t(1) << 40) + std::llabs(f - mid);
        // With the view at 100 to 200 the middle is 150: frame 160 scores 10 and frame 90 scores
        // 2^40 + 60, so 160 goes first. A frame already in FThumbs is skipped, even if its picture
        // is empty; false when none is left.
        if (best < 0 || distance < bestDistance) best = f, bestDistance = distance;
    }
    if (best < 0) return false;
    *frame = best;
    return true;
}

// The next frame in view without its exact thumbnail, while the view is at its closest zoom.
bool TTimelineJob::NextExact(int64_t* frame) {
    std::lock_guard lock(FMutex);
    // Cleared before the scan, so a Focus call made after it wakes Body's final loop again. Frames
    // in view are scanned lowest first, clipped to 0 through FrameCount - 1, skipping any with an
    // exact entry, even an empty one from a failed decode.
    FFocusChanged = false;
    if (!FExactFocus) return false;
    const int64_t last = std::min(FFocusTo, FInfo.FrameCount - 1);
    for (int64_t f = std::max<int64_t>(0, FFocusFrom); f <= last; ++f)
        if (!FExact.count(f)) {
            *frame = f;
            return true;
        }
    return false;
}

void TTimelineJob::KeepExact(int64_t frame, TRgbPicture picture) {
    std::lock_guard lock(FMutex);
    FExact[frame] = std::make_shared<const TRgbPicture>(std::move(picture));
    // The exact thumbnails nearest the view stay.
    while (FExact.size() > kMaxExact) {
        // Drops whichever end of the map lies farther from the middle of the view: with the middle
        // at 500 and entries from 10 to 900, |10 - 500| = 490 beats 400, so frame 10 goes.
        const int64_t mid = (FFocusFrom + FFocusTo) / 2;
        auto far = std::abs(FExact.begin()->first - mid) > std::abs(FExact.rbegin()->first - mid)
                       ? FExact.begin()
                       : std::prev(FExact.end());
        FExact.erase(far);
    }
}

TJobEnd TTimelineJob::Stopped() const {
    TJobEnd end;
    end.Outcome = TJobEnd::Stopped;
    end.NothingWritten = true;
    return end;
}

TJobEnd TTimelineJob::Body() {
    const std::atomic<bool>& cancel = CancelFlag();
    // Without an identity the cache is neither read nor written.
    const std::optional<TFileIdentity> id = IdentifyFile(FSpec.Path);
    std::vector<int64_t> todo;
    if (!(id && LoadFromCache(*id))) {
        if (!FReader.Open(FSpec.Path)) {
            TJobEnd end;
            end.Outcome = TJobEnd::Failed;
            end.Error = FReader.LastError().empty() ? "The movie can not be read." : FReader.LastError();
            return end;
        }
        FReaderOpen = true;
        const TMovieFacts facts = FReader.Facts();
        // The waveform is decoded beside the pictures, on a thread of its own.
        if (FSpec.Wave) {
            // The thread uses this and cancel, which is a reference into Body, so TJoin below
            // joins it before Body can leave this block.
            FWaveThread = std::thread([this, &cancel, facts] {
                LowerThreadPriority();
                TWaveform wave;
                const TWaveformResult r = ReadWaveform(
                    FSpec.Path, wave,
                    [&](std::size_t count) {
                        std::lock_guard lock(FMutex);
                        // count is how many buckets are final; only those past what FWave already
                        // has are appended, so buckets are never appended twice.
                        if (count > FWave.Peak.size()) {
                            // The first `count` buckets are final; those after may still change.
                            FWave.AppendFrom(wave, FWave.Peak.size(), count);
                            // Room for it all at once: the window's getters wait on this lock.
                            ReserveWave(FWave, facts.FrameRate > 0 ? double(facts.FrameCount) / facts.FrameRate : 0);
                        }
                        FInfo.HasSound = true;
                        FWaveGrew = true;
                        FWake.notify_all();
                    },
                    &cancel);
                std::lock_guard lock(FMutex);
                FInfo.HasSound = r.HasSound && r.Error.empty();
                // On an error or a cancellation the partly appended FWave stays as it is;
                // otherwise it is replaced by the finished waveform.
                if (r.HasSound && r.Error.empty() && !r.Cancelled) FWave = std::move(wave);
                FWavePackets = r.PacketsRead;
                FWaveDone = true;
                FWaveGrew = true;
                FWake.notify_all();
            });
        } else {
            std::lock_guard lock(FMutex);
            FWaveDone = true;
        }
        // Joins the waveform thread on every return from this block, including the Stopped returns
        // after a cancel.
        struct TJoin {
            std::thread& T;
            ~TJoin() {
                if (T.joinable()) T.join();
            }
        } join{FWaveThread};

        TMovieReader::TKeyFrames keys;
        // Without a video stream there are no key frames, so no thumbnails are made and only the
        // waveform is built.
        if (facts.VideoStream >= 0) keys = FReader.KeyFrames(&cancel);
        if (cancel) return Stopped();
        {
            std::lock_guard lock(FMutex);
            FInfo.Known = true;
            FInfo.FrameCount = facts.FrameCount;
            FInfo.ThumbHeight = kThumbHeight;
            FInfo.ThumbWidth = ThumbWidth(facts.MediaType.Width, facts.MediaType.Height);
            FInfo.KeyFrames = keys.Frames;
            FInfo.PacketsRead = keys.PacketsRead;
            if (FSpec.Thumbs) FInfo.ThumbFrames = ThumbFrames(keys.Frames);
            todo = FInfo.ThumbFrames;
            if (FFocusTo <= FFocusFrom) FFocusTo = facts.FrameCount;  // no view told yet: the whole movie
        }
        TJobPlan plan;
        plan.Frames = int64_t(todo.size());
        Planned(plan);

        // Thumbnails, in view first; exact ones while the view is at its closest zoom.
        int64_t done = 0;
        for (;;) {
            if (cancel) return Stopped();
            {
                std::unique_lock lock(FMutex);
                // Reports progress when the waveform has grown even though no thumbnail was made.
                // The lock is released first because std::mutex is not recursive, and an event
                // handler may call the getters.
                if (FWaveGrew) {
                    FWaveGrew = false;
                    lock.unlock();
                    Progressed(done, int64_t(todo.size()));
                }
            }
            int64_t frame = 0;
            TRgbPicture picture;
            if (NextExact(&frame)) {
                // A failed decode still stores an empty picture, so that frame is not tried again.
                if (!FReader.FrameAt(frame, FInfo.ThumbWidth, FInfo.ThumbHeight, picture)) picture = {};
                KeepExact(frame, std::move(picture));
            } else if (NextKeyThumb(todo, &frame)) {
                if (!FReader.KeyPictureAt(frame, FInfo.ThumbWidth, FInfo.ThumbHeight, picture)) picture = {};
                auto shared = std::make_shared<const TRgbPicture>(std::move(picture));
                std::lock_guard lock(FMutex);
                FThumbs[frame] = std::move(shared);
                ++done;
            } else {
                // With nothing left to make, the loop ends once the waveform is done. Otherwise it
                // waits up to 100 ms, or until Focus, the waveform thread or a cancellation
                // notifies, then looks again.
                std::unique_lock lock(FMutex);
                if (FWaveDone) break;
                FWake.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
            Showing(frame);
            Progressed(done, int64_t(todo.size()));
        }
        // Joined here so that nothing writes FWave any more when it is moved below.
        if (join.T.joinable()) join.T.join();
        if (cancel) return Stopped();
        const TMovieReader::TStats stats = FReader.Stats();
        TTimelineData data;
        {
            std::lock_guard lock(FMutex);
            FInfo.FramesDecoded = stats.FramesDecoded;
            data.FrameCount = FInfo.FrameCount;
            data.KeyFrames = FInfo.KeyFrames;
            data.ThumbWidth = FInfo.ThumbWidth;
            data.ThumbHeight = FInfo.ThumbHeight;
            data.HasSound = FInfo.HasSound;
        }
        // Nothing writes the thumbnails or the waveform any more (the waveform's
        // thread has ended): the thumbnails are copied without holding up the
        // window's getters; the waveform is moved (the window takes it whole
        // once complete, and meanwhile has what it took so far).
        {
            std::lock_guard lock(FMutex);
            data.Wave = std::move(FWave);
            // A moved-from vector's contents are unspecified, so FWave is reset to a known empty
            // state.
            FWave = {};
        }
        if (!FSpec.CacheFolder.empty() && id)
            for (const auto& [frame, picture] : FThumbs) data.Thumbs.emplace_hint(data.Thumbs.end(), frame, *picture);
        if (!FSpec.CacheFolder.empty() && id) {
            try {
                TTimelineCache(FSpec.CacheFolder, FSpec.CacheLimit).Store(*id, data);
            } catch (const std::exception& e) {
                Noticed(TJobNotice::Message, e.what());  // the timeline stays; it is only not kept
            }
        }
        // Complete once kept: a movie opened again from now on comes from the cache.
        {
            auto whole = std::make_shared<const TWaveform>(std::move(data.Wave));
            // Frees the thumbnail copies made for the cache before the waveform is published.
            data = {};
            std::lock_guard lock(FMutex);
            FWhole = std::move(whole);
            FInfo.Complete = true;
        }
        FWake.notify_all();
    } else {
        // From the cache: the plan and the progress report everything done at once.
        TJobPlan plan;
        plan.Frames = int64_t(Info().ThumbFrames.size());
        Planned(plan);
        FWake.notify_all();
    }
    const int64_t total = int64_t(Info().ThumbFrames.size());
    Progressed(total, total);

    // Complete: exact thumbnails on request until cancelled.
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            // Sleeps until Focus changes or the job is cancelled.
            FWake.wait(lock, [&] { return cancel.load() || FFocusChanged; });
        }
        if (cancel) return Stopped();
        int64_t frame = 0;
        while (!cancel && NextExact(&frame)) {
            // A job loaded from the cache opens the movie only on its first exact request; if
            // opening fails, each request stores an empty picture.
            if (!FReaderOpen) FReaderOpen = FReader.Open(FSpec.Path);
            TRgbPicture picture;
            if (!FReaderOpen || !FReader.FrameAt(frame, FInfo.ThumbWidth, FInfo.ThumbHeight, picture)) picture = {};
            KeepExact(frame, std::move(picture));
            Showing(frame);
        }
    }
}

}  // namespace media
