// Ends players without waiting for them: a player's destructor joins its
// threads, which can take a while (a picture being decoded, a sound device
// being closed), and a window must not wait for that when it opens another
// movie. No Qt and no FFmpeg type here.
//
// Retire hands a player over and returns at once; the finisher's own thread
// destroys retired players one after another. The finisher's destructor
// waits until every retired player is destroyed, so that none of their
// events come after it.
#pragma once

#include "media/Player.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace media {

class TPlayerFinisher {
public:
    TPlayerFinisher() = default;
    ~TPlayerFinisher();
    TPlayerFinisher(const TPlayerFinisher&) = delete;
    TPlayerFinisher& operator=(const TPlayerFinisher&) = delete;

    // Any thread. A null player is ignored.
    void Retire(std::unique_ptr<TPlayer> player);
    // For tests: waits until every player retired so far is destroyed.
    void WaitIdle();

private:
    void Main();
    std::mutex Lock;
    std::condition_variable Cv;
    std::deque<std::unique_ptr<TPlayer>> Queue;
    bool Busy = false, Quit = false;
    std::thread Thread;  // started by the first Retire
};

}  // namespace media
