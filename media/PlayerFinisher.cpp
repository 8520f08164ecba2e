/*
 * Destroys handed-over players one at a time on a thread started by the first Retire. Main takes
 * each from the queue under the lock and destroys it outside it, with Busy set so WaitIdle also
 * waits for that one; the destructor's Quit ends Main only once the queue is empty.
 */
#include "media/PlayerFinisher.h"

namespace media {

TPlayerFinisher::~TPlayerFinisher() {
    {
        std::lock_guard<std::mutex> g(Lock);
        Quit = true;
    }
    Cv.notify_all();
    if (Thread.joinable()) Thread.join();
}

void TPlayerFinisher::Retire(std::unique_ptr<TPlayer> player) {
    if (!player) return;
    {
        std::lock_guard<std::mutex> g(Lock);
        Queue.push_back(std::move(player));
        if (!Thread.joinable()) Thread = std::thread([this] { Main(); });
    }
    Cv.notify_all();
}

void TPlayerFinisher::WaitIdle() {
    std::unique_lock<std::mutex> g(Lock);
    Cv.wait(g, [&] { return Queue.empty() && !Busy; });
}

void TPlayerFinisher::Main() {
    std::unique_lock<std::mutex> g(Lock);
    for (;;) {
        Cv.wait(g, [&] { return Quit || !Queue.empty(); });
        if (Queue.empty()) return;  // quitting, nothing left
        std::unique_ptr<TPlayer> player = std::move(Queue.front());
        Queue.pop_front();
        Busy = true;
        // Unlocked so that Retire and WaitIdle callers are not held up while a player's threads
        // join.
        g.unlock();
        player.reset();  // joins the player's threads
        g.lock();
        Busy = false;
        Cv.notify_all();
    }
}

}  // namespace media
