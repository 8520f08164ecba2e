// The thread that decodes the player's pictures ahead while it plays forward.
#include "media/PlayerImpl.h"

namespace media::player {

// Starts the decoding thread at once, so Rest must outlive this object.
TReadAhead::TReadAhead(std::function<bool(AVFrame*)> decode, std::deque<AvFramePtr>& rest)
    : Decode(std::move(decode)), Rest(rest) {
    Thread = std::thread([this] { Main(); });
}

TReadAhead::~TReadAhead() {
    {
        std::lock_guard<std::mutex> g(Lock);
        Stop = true;
    }
    Cv.notify_all();
    Thread.join();
    // Frames not yet taken go back to the front of Rest, last first, so they stay in order ahead
    // of what Rest already held.
    while (!Frames.empty()) {
        Rest.push_front(std::move(Frames.back()));
        Frames.pop_back();
    }
}

TReadAhead::TTake TReadAhead::Take(AVFrame* f) {
    std::lock_guard<std::mutex> g(Lock);
    // Empty: End means nothing more will come; Waiting asks the caller to try again.
    if (Frames.empty()) return End ? TTake::End : TTake::Waiting;
    av_frame_unref(f);
    av_frame_move_ref(f, Frames.front().get());
    Frames.pop_front();
    // Wakes Main, which stops decoding while kAheadPictures frames are held.
    Cv.notify_all();
    return TTake::Got;
}

void TReadAhead::Main() {
    try {
        for (;;) {
            {
                std::unique_lock<std::mutex> g(Lock);
                Cv.wait(g, [&] { return Stop || Frames.size() < kAheadPictures; });
                if (Stop) return;
            }
            // Decodes outside the lock so that Take is not held up.
            AvFramePtr f = MakeFrame();
            const bool got = Decode(f.get());
            std::lock_guard<std::mutex> g(Lock);
            // Decode returning false marks the end and stops the thread.
            if (!got) {
                End = true;
                return;
            }
            Frames.push_back(std::move(f));
        }
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> g(Lock);
        End = true;  // a picture that can not be decoded ends the play there
    }
}

}  // namespace media::player
