// Re-encoding the frames around a copy's cuts (media/CopyCut.h): the
// encoder of the source's codec, and the part encoders that make every
// span's head and tail on threads of their own while the writer copies.
// Private to media/CopyWrite.cpp and media/CopyEncode.cpp.
#pragma once

#include "media/CopyCut.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace media::copycut {

// An encoder for the frames around the cut shaped like frame `f` of stream
// `st`; ownId >= 0 (H.264): the parameter sets go to the extradata only,
// under that number. threads: the encoder's threads (0: by the cores).
AvCodecContextPtr OpenSameCodecEncoder(const AVStream* st, const AVFrame* f, const TFrameClock& clock, int ownId,
                                       int threads = 0);

// The re-encoded parts of a copy (every span's head and tail), encoded ahead
// of the writer on threads of their own while it copies the packets between
// them: the parts are taken in output order, at most a few ahead of the one
// the writer needs, each kept as packets until written. The threads belong
// to the object: its destructor stops and joins them. Take is called from
// one thread (the writer's).
class TPartEncoders {
public:
    struct TPart {
        const TCutPoints* Cut = nullptr;
        int64_t From = 0, To = 0, Expected = 0;  // frames stamped From .. To - 1, Expected of them
        std::vector<AvPacketPtr> Packets;
        std::exception_ptr Error;
        bool Ready = false;
        bool Stopped = false;  // ended by a stop: Packets hold the frames encoded before it
        std::atomic<int64_t> Encoded{0};  // frames sent to the encoder so far

        TPart(const TCutPoints* cut, int64_t from, int64_t to, int64_t expected)
            : Cut(cut), From(from), To(to), Expected(expected) {}
        TPart(TPart&& o) noexcept
            : Cut(o.Cut), From(o.From), To(o.To), Expected(o.Expected), Packets(std::move(o.Packets)) {}
    };

    // job.FramesAhead shows the frames encoded of the part the writer waits for.
    TPartEncoders(TCopyVideo& job, TShared& shared, std::vector<TPart> parts);
    ~TPartEncoders();
    TPartEncoders(const TPartEncoders&) = delete;
    TPartEncoders& operator=(const TPartEncoders&) = delete;

    // Waits for part `index` (they are asked for in order): the part, or
    // nullptr when the copy ends before it was begun (a stop or a failure
    // elsewhere). Rethrows the part's failure.
    TPart* Take(size_t index);

private:
    bool Stop() const { return FAbort || FShared.ShouldEnd(); }
    void Work();

    TCopyVideo& FJob;
    TShared& FShared;
    std::vector<TPart> FParts;
    std::vector<std::thread> FWorkers;
    std::mutex FMutex;
    std::condition_variable FCv;
    size_t FNext = 0, FWanted = 0, FAhead = 1;
    int FThreads = 0;
    std::atomic<bool> FAbort{false};
};

}  // namespace media::copycut
