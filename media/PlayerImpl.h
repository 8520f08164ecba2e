// The player's inside, shared by its parts (private to media/Player*.cpp):
//   Player.cpp          the commands, the player thread's loop, key frame steps
//   PlayerOpen.cpp      opening the movie's pictures and its sound
//   PlayerPictures.cpp  decoding, positioning on a frame, scaling, showing
//   PlayerSound.cpp     the sound thread (decode and resample into the device)
//   PlayerPlay.cpp      the master clock, forward and backward play
//   PlayerReadAhead.cpp the thread that decodes pictures ahead while playing
//
// The player thread owns the video decoder and the pictures Cur (the frame
// passed last: shown, or dropped as late) and Next (decoded, waiting for its
// time). Each command bumps a generation; whatever the thread does (waiting
// for a picture's time, decoding a group backward) ends at the next
// generation, and the thread starts again from the position with the newest
// wishes. The sound thread lives for one forward play at 1x: it decodes the
// sound from the position's time to the end of the range into the device.
#pragma once

#include "media/AvPtr.h"
#include "media/FrameClock.h"
#include "media/FrameDecoder.h"
#include "media/InputFile.h"
#include "media/Player.h"
#include "media/Scaler.h"
#include "media/SoundOut.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace media {

namespace player {
using TSteady = std::chrono::steady_clock;
constexpr double kSoundPrimeSeconds = 0.18;          // sound queued before the device starts taking it
constexpr auto kSoundStartTimeout = std::chrono::milliseconds(500);  // then the wall clock leads
constexpr auto kSoundRunTimeout = std::chrono::milliseconds(3000);  // a fresh sound stream's start
constexpr int64_t kForwardDecodeFrames = 64;         // decode forward up to this far instead of seeking
constexpr std::size_t kMaxBackwardGroup = 48;        // pictures of one group kept for backward play
constexpr auto kLongestWait = std::chrono::milliseconds(40);       // the clock is looked at again at least this often
constexpr auto kFinalWait = std::chrono::milliseconds(2);          // and again this long before a picture is due
constexpr auto kStandingClockWait = std::chrono::milliseconds(2);  // looking for the first sound
constexpr auto kSoundFullWait = std::chrono::milliseconds(20);      // the device's buffer (0.5 s) is full
constexpr std::size_t kAheadPictures = 8;            // decoded ahead while playing forward (a busy moment's worth)

// A thread that decodes pictures ahead of the player (up to kAheadPictures)
// through `decode`, so that a moment without the processor does not cost
// pictures. The player takes them in order; what it has not taken when the
// reader is destroyed goes back (in order) to the front of `rest`.
class TReadAhead {
public:
    TReadAhead(std::function<bool(AVFrame*)> decode, std::deque<AvFramePtr>& rest);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;
    enum class TTake { Got, End, Waiting };
    // Moves the next picture into `f` without waiting.
    TTake Take(AVFrame* f);

private:
    void Main();
    std::function<bool(AVFrame*)> Decode;
    std::deque<AvFramePtr>& Rest;
    std::mutex Lock;
    std::condition_variable Cv;
    std::deque<AvFramePtr> Frames;
    bool Stop = false, End = false;
    std::thread Thread;
};
}  // namespace player

struct TPlayer::TImpl {
    std::string Path;
    TPlayerEvents Events;
    TPlayerOptions Options;

    // Wishes, under Lock.
    mutable std::mutex Lock;
    std::condition_variable Wake, Changed;
    uint64_t Gen = 1, Handled = 0;
    bool Quit = false;
    bool WantPlaying = false;
    int WantSpeed = 1;
    int64_t WantSeek = -1;
    int WantKeyStep = 0;
    int64_t RangeFirst = -1, RangeEnd = -1;
    bool Loop = false;
    int Width = 0, Height = 0;
    TPlayerState St;
    bool OpenDone = false;

    // The player thread's own.
    std::optional<TInputFile> VIn;
    std::optional<TFrameDecoder> VDec;
    std::optional<TJumpFollower> Follow;
    TFrameClock Clock;
    TPictureShape Shape;
    TScaler Scaler;
    TScaler PlayScaler{SWS_FAST_BILINEAR};
    TScaler PlayToRgb{SWS_FAST_BILINEAR};        // the playing picture, from PlayScaler's YUV at its size
    int VStream = -1, AStream = -1;
    int64_t FrameCount = 0;
    int64_t StartTicks = 0;
    AvFramePtr Cur, Next;
    std::deque<AvFramePtr> Pending;  // decoded ahead, not shown yet, in order
    bool HasCur = false, HasNext = false, CurEmitted = false;
    int64_t CurFrame = -1, NextFrame = -1;
    std::shared_ptr<const TRgbPicture> CurPicture;
    int PictureW = 0, PictureH = 0;
    uint64_t Shown = 0, Dropped = 0;
    std::optional<std::vector<int64_t>> KeyList;   // the movie's key frames, once asked for

    TSoundOut Sound;
    bool SoundOk = false;
    std::thread SoundThread;
    std::atomic<bool> SoundStop{false};
    std::mutex SoundWaitLock;          // the sound thread waits for room in the device (or a stop) on SoundWait
    std::condition_variable SoundWait;
    std::atomic<bool> SoundDone{false};
    std::optional<TInputFile> AIn;
    std::optional<TFrameDecoder> ADec;
    SwrContextPtr Swr;
    int64_t ResumeFrame = -1;   // the sound stopped while this frame was on screen
    double ResumeSeconds = 0;   // and had been given to the device up to here
    // The sound thread decodes from SoundFrom up to SoundTo (movie seconds;
    // a play moves the end). While paused it is started ahead (PrerollFrame:
    // the frame paused on), filling the paused device's buffer, so that a
    // play from there only lets the device go on.
    double SoundFrom = 0;
    std::atomic<double> SoundTo{0};
    int64_t PrerollFrame = -1;
    std::atomic<double> Volume{1.0};
    std::atomic<bool> Muted{false};

    std::thread Thread;

    // --- commands (Player.cpp) ---------------------------------------------
    template <class F>
    void Command(F&& change) {
        {
            std::lock_guard<std::mutex> g(Lock);
            change();
            ++Gen;
        }
        Wake.notify_all();
    }
    bool Stale(uint64_t gen) const {
        std::lock_guard<std::mutex> g(Lock);
        return Quit || Gen != gen;
    }
    // Waits up to `d`; true when a newer command came.
    bool Sleep(uint64_t gen, std::chrono::microseconds d) {
        std::unique_lock<std::mutex> g(Lock);
        return Wake.wait_for(g, d, [&] { return Quit || Gen != gen; });
    }
    void Publish(bool playing, int speed);
    void Main();
    int64_t KeyFrameFrom(int64_t frame, int direction);
    static bool ranged(int64_t first, int64_t end) { return end > first && first >= 0; }

    // --- opening (PlayerOpen.cpp) --------------------------------------------
    void Open();
    // The sound stream to play (-1: none).
    int SoundStream() const;
    // Opens the sound device for stream AStream; fills the notice in `st`.
    void OpenSound(TPlayerState& st);
    // The sound stream's own reader and decoder (AIn, ADec), for the sound thread.
    void OpenSoundDecoder();

    // --- pictures (PlayerPictures.cpp) -----------------------------------------
    bool DecodeInto(AVFrame* f);
    bool Decode(AVFrame* f);
    void Forget();
    void TakeNext();
    bool SeekNear(int64_t target);
    bool PositionAt(int64_t frame);
    std::shared_ptr<const TRgbPicture> PictureOf(const AVFrame* f, bool exact = false);
    void Emit(int64_t frame, std::shared_ptr<const TRgbPicture> picture, double clock, bool soundClock, bool exact);
    void ShowExact(int64_t frame);

    // --- sound (PlayerSound.cpp) -------------------------------------------------
    // Tells the sound thread to end (at once, also while it waits for room).
    void AskSoundToStop();
    void StopSound();
    // Where sound played from frame `frame` starts: where it stopped, when it
    // stopped on that frame, else the frame's time.
    double SoundStartOf(int64_t frame) const;
    // Starts the sound thread from `from`, the device paused (after StopSound).
    void StartSound(double from, double to);
    // Paused on CurFrame: the sound from there is decoded into the paused device.
    void PrerollSound();
    double SoundSeconds(int64_t ticks, AVRational tb) const;
    void SoundMain(double from);

    // --- playing (PlayerPlay.cpp) ------------------------------------------------
    enum class TEnd { Interrupted, Finished, Again };
    // The master clock of one play: the sound device's, else the wall's.
    struct TMaster {
        TImpl* P;
        bool UseSound = false;
        double Start = 0;     // movie seconds at WallStart
        int Speed = 1;
        player::TSteady::time_point WallStart;
        bool SoundStarted = false;
        double Now(bool* fromSound = nullptr);
    };
    bool WaitFor(uint64_t gen, TMaster& m, double t);
    TEnd PlayForward(uint64_t gen, int speed, int64_t end, bool loop);
    TEnd PlayBackward(uint64_t gen, int speed, int64_t low);
};

}  // namespace media
