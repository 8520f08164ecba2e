// Running a built render graph: its threads, its end (the file's trailer
// and the staged file's finish) and a stop asked from outside.
#include "media/RenderEngine.h"

#include "media/RenderGraph.h"

namespace media {

// ------------------------------------------------------------------ the graph

void TRenderGraph::TImpl::Finish(bool stoppedEarly) {
    TGraphEnd event = TGraphEnd::Done;
    // Stopped before any picture (or, in a file without pictures, any sound)
    // went in: the file would hold nothing to play, so it never takes its name.
    const bool empty = stoppedEarly && (CopyVideo ? CopyVideo->FramesDone == 0
                                        : Video   ? Video->FramesEncoded == 0
                                        : Audio   ? Audio->SamplesEncoded == 0
                                                  : false);
    if (!Shared.Failed) {
        try {
            std::lock_guard lock(Shared.MuxMutex);
            int rc = av_write_trailer(Shared.Out.get());
            if (rc < 0) throw MediaError("Finishing the output file failed: " + AvErrorText(rc));
            if (Shared.Out->pb) {
                avio_flush(Shared.Out->pb);
                if (Shared.Out->pb->error < 0)
                    throw MediaError("Writing the output file failed: " + AvErrorText(Shared.Out->pb->error));
                rc = avio_closep(&Shared.Out->pb);
                if (rc < 0) throw MediaError("Closing the output file failed: " + AvErrorText(rc));
            }
        } catch (const std::exception& e) {
            Shared.Fail(e.what());
        }
    }
    if (Shared.Failed) {
        event = TGraphEnd::Failed;
        // One failure flag: nothing more goes into the file; let go of it and
        // take the unfinished file away (a stop keeps its playable file).
        if (Shared.Out && Shared.Out->pb) avio_closep(&Shared.Out->pb);
        Shared.Output.Discard();
    } else if (empty) {
        if (Shared.Out && Shared.Out->pb) avio_closep(&Shared.Out->pb);
        Shared.Output.Discard();
        event = TGraphEnd::Stopped;
    } else {
        // Finished, or stopped with a playable file: it takes its name now.
        try {
            Shared.Output.Commit();
            Kept = true;
            if (stoppedEarly) event = TGraphEnd::Stopped;
        } catch (const std::exception& e) {
            Shared.Fail(e.what());
            event = TGraphEnd::Failed;
        }
    }
    std::lock_guard lock(EventMutex);
    Event = event;
    EventCv.notify_all();
}

void TRenderGraph::TImpl::RunAll() {
    std::vector<std::thread> workers;
    auto guarded = [this](void (TImpl::*fn)()) {
        return std::thread([this, fn] {
            try {
                (this->*fn)();
            } catch (const TAborted&) {
                for (auto* q : Shared.Queues) q->Abort();
            } catch (const std::exception& e) {
                Shared.Fail(e.what());
            }
            if (Video) Video->Done = Video->Done || Shared.ShouldEnd();
        });
    };
    if (Video) {
        workers.push_back(guarded(Joined.empty() ? &TImpl::VideoDecode : &TImpl::VideoDecodeJoined));
        workers.push_back(guarded(&TImpl::VideoScale));
        workers.push_back(guarded(&TImpl::VideoEncode));
    }
    if (Audio) workers.push_back(guarded(Joined.empty() ? &TImpl::AudioWork : &TImpl::AudioWorkJoined));
    if (CopyVideo) workers.push_back(guarded(&TImpl::CopyVideoWork));
    if (CopyAudio) workers.push_back(guarded(&TImpl::CopyAudioWork));
    for (auto& more : CopyMore)
        workers.push_back(std::thread([this, job = more.get()] {
            try {
                RunCopyAudio(*job, Shared);
            } catch (const TAborted&) {
                for (auto* q : Shared.Queues) q->Abort();
            } catch (const std::exception& e) {
                Shared.Fail(e.what());
            }
        }));
    for (auto& w : workers) w.join();

    bool complete = true;
    if (CopyVideo && CopyVideo->FramesDone < CopyVideo->AllFrames()) complete = false;
    if (Video && Video->FramesEncoded < Video->Slots) complete = false;
    if (Audio && Audio->SamplesEncoded < Audio->TotalSamples) complete = false;
    if (!complete && !Shared.Failed && Shared.StopFlag) {
        // Stopped part-way: flush what the encoders still hold so the file ends cleanly.
        try {
            if (Video) Video->Out.Encode(Shared, nullptr);
            if (Audio) Audio->Out.Encode(Shared, nullptr);
        } catch (const TAborted&) {
        } catch (const std::exception& e) {
            Shared.Fail(e.what());
        }
    } else if (!complete && !Shared.Failed) {
        Shared.Fail("The pipeline ended before the clip was written.");
    }
    Finish(!complete);
}

TRenderGraph::TRenderGraph(std::unique_ptr<TImpl> impl) : Impl(std::move(impl)) {}

TRenderGraph::~TRenderGraph() = default;

void TRenderGraph::Run() {
    if (Impl->Started) return;
    Impl->Started = true;
    Impl->Supervisor = std::thread([this] { Impl->RunAll(); });
}

TGraphEnd TRenderGraph::Wait(int ms) {
    std::unique_lock lock(Impl->EventMutex);
    if (!Impl->Started) return TGraphEnd::Running;
    Impl->EventCv.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)),
                           [&] { return Impl->Event != TGraphEnd::Running; });
    return Impl->Event;
}

void TRenderGraph::Stop() {
    Impl->Shared.StopFlag = true;
    // Wake workers that wait on a full queue; the stop ends them.
    for (auto* q : Impl->Shared.Queues) q->Abort();
    if (!Impl->Started) {
        Impl->Started = true;
        Impl->Supervisor = std::thread([this] { Impl->RunAll(); });
    }
}

int64_t TRenderGraph::FramesTotal() const {
    const int64_t frames = Impl->ClipFrames;
    const double length = Impl->Length, planned = Impl->PlannedLength;
    if (planned <= 0 || length <= 0) return frames;
    return std::max<int64_t>(1, std::min<int64_t>(frames, std::llround(double(frames) * length / planned)));
}

int64_t TRenderGraph::FramesWritten() const {
    const double length = Impl->Length, planned = Impl->PlannedLength;
    if (length <= 0 || planned <= 0) return 0;
    // How far the writer has got, in seconds of the clip.
    double pos = 0;
    if (Impl->CopyVideo) {
        const int64_t frames = Impl->CopyVideo->AllFrames();
        pos = frames > 0 ? length * double(Impl->CopyVideo->FramesDone + Impl->CopyVideo->FramesAhead) / double(frames) : 0;
    } else if (Impl->Video) {
        const int64_t frames = std::max<int64_t>(Impl->Video->FramesEncoded, Impl->Video->FramesWorked);
        pos = double(frames) / av_q2d(Impl->Video->OutRate);
    } else if (Impl->Audio) {
        pos = double(Impl->Audio->SamplesEncoded) / Impl->Audio->Out.Enc->sample_rate;
    }
    pos = std::min(pos, length);
    // The small allowance keeps a whole frame whole through the division.
    const auto written = static_cast<int64_t>(double(Impl->ClipFrames) * pos / planned + 1e-6);
    return std::min(FramesTotal(), written);
}

int64_t TRenderGraph::VideoBytes() const { return Impl->Video ? Impl->Video->Out.Bytes : 0; }

std::string TRenderGraph::PassStats() const { return Impl->Video ? Impl->Video->Out.Stats : std::string(); }

bool TRenderGraph::FileKept() const { return Impl->Kept; }

std::string TRenderGraph::ErrorText() const {
    std::lock_guard lock(Impl->Shared.ErrorMutex);
    return Impl->Shared.Error;
}

const std::vector<TOutputStreamInfo>& TRenderGraph::OutputStreams() const { return Impl->Streams; }

const TCopyPlan& TRenderGraph::CopyPlan() const {
    static const TCopyPlan none;
    return Impl->CopyVideo ? Impl->CopyVideo->Cut.Plan : none;
}

}  // namespace media
