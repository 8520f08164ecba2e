#include "media/SoundOut.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

namespace {
// One callback's worth: about 43 ms at 48 kHz. SDL asks PulseAudio for a
// stream that holds about one callback's length, so this is also what the
// server keeps queued, and about what a press of Play waits at most before
// its sound is handed over. The device's thread runs at real-time priority
// where the system allows it; with a 2-thread encoder taking both cores the
// recording still showed no gap (tests/playback), and 8192 frames made the
// first sound come 100 ms later.
constexpr int kDeviceFrames = 2048;
// From the earliest callback to the loudspeaker, as a share of one callback's
// worth (measured on PulseAudio 16 against the recording of a null sink,
// tests/playback, at the size above). SDL2 does not tell the stream's latency
// itself.
constexpr double kLatencyShare = 0.70;
// How long the earliest callback's relation of sound to wall is kept. A
// server that ran dry moves the relation for good (its sound comes later
// from then on), and the pictures follow it after this long; a run of late
// callbacks that does not move it is mostly over by then. Measured against
// the recording: 4 s kept pictures 36-98 ms early for 4 s after each such
// move, 1 s for about one flash.
constexpr double kBaseWindowSeconds = 1.0;
constexpr double kBufferSeconds = 0.5;       // what the writer may run ahead of the device
constexpr std::size_t kMaxChunks = 256;      // time marks kept for the clock
using TClockType = std::chrono::steady_clock;
// SDL's subsystem start and stop and its device list are not safe from two
// threads at once: a player being ended on one thread closes its device while
// the next movie's player opens one on another.
std::mutex& SdlLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

struct TSoundOut::TImpl {
    SDL_AudioDeviceID Device = 0;
    bool SubsystemUp = false;
    std::string Reason;
    int Rate = 0, Channels = 0;
    std::chrono::microseconds Latency{0};
    double PeriodSeconds = 0;      // one callback's worth

    mutable std::mutex Lock;
    std::vector<int16_t> Ring;     // Capacity frames
    std::size_t Capacity = 0;
    uint64_t ReadIndex = 0, WriteIndex = 0;  // frames ever taken / written since Clear
    struct TMark {
        uint64_t Index = 0;
        double Seconds = 0;
    };
    std::deque<TMark> Marks;       // movie time of the first frame of each written piece
    bool ClockValid = false;
    double Base = 0;               // wall seconds at which index 0 was taken by the device
    bool Starved = false;          // the last callback ran out of sound
    std::deque<double> RecentBases;  // the relations the callbacks of the last kBaseWindowSeconds told
    bool Paused = true;
    double FrozenSeconds = 0;      // the clock when paused
    bool Frozen = false;

    std::atomic<uint64_t> Callbacks{0};
    std::atomic<float> Volume{1.0f};
    std::atomic<bool> Muted{false};

    static void Callback(void* user, Uint8* stream, int len) { static_cast<TImpl*>(user)->Fill(stream, len); }

    void Fill(Uint8* stream, int len) {
        int16_t* out = reinterpret_cast<int16_t*>(stream);
        ++Callbacks;
        const std::size_t frames = std::size_t(len) / (sizeof(int16_t) * std::size_t(Channels));
        std::size_t copied = 0;
        {
            std::lock_guard<std::mutex> g(Lock);
            const std::size_t avail = Paused ? 0 : std::size_t(WriteIndex - ReadIndex);
            copied = std::min(frames, avail);
            const std::size_t ch = std::size_t(Channels);
            RingPieces(ReadIndex, copied, [&](const int16_t* ring, std::size_t done, std::size_t n) {
                std::memcpy(out + done * ch, ring, n * ch * sizeof(int16_t));
            });
            if (copied > 0) {
                // The device's clock runs with the wall's; a callback that
                // came late tells a later time for its sound than it has, so
                // the earliest relation of sound to wall over the last few
                // seconds is kept (kBaseWindowSeconds). Not over the whole
                // play: when the sound server ran dry it played silence, and
                // all later sound comes that much later. Running out here
                // moves it at once.
                const double base = std::chrono::duration<double>(TClockType::now().time_since_epoch()).count() -
                                    double(ReadIndex) / Rate;
                if (!ClockValid || Starved) RecentBases.clear();
                RecentBases.push_back(base);
                while (double(RecentBases.size() - 1) * double(frames) > kBaseWindowSeconds * Rate)
                    RecentBases.pop_front();
                Base = *std::min_element(RecentBases.begin(), RecentBases.end());
                Starved = copied < frames;
                ClockValid = true;
            }
            ReadIndex += copied;
        }
        std::memset(out + copied * std::size_t(Channels), 0, (frames - copied) * sizeof(int16_t) * std::size_t(Channels));
        const float gain = Muted.load() ? 0.0f : Volume.load();
        if (gain < 0.999f)
            for (std::size_t i = 0; i < copied * std::size_t(Channels); ++i)
                out[i] = int16_t(std::lrint(float(out[i]) * gain));
    }

    // Calls piece(ring, done, n) for the ring's frames from frame index
    // `index` on, `frames` of them, in at most two pieces (it wraps at its
    // end): `ring` points at the piece, `done` frames came before it.
    template <class F>
    void RingPieces(uint64_t index, std::size_t frames, F&& piece) {
        std::size_t at = std::size_t(index % Capacity), done = 0;
        while (done < frames) {
            const std::size_t n = std::min(frames - done, Capacity - at);
            piece(Ring.data() + at * std::size_t(Channels), done, n);
            done += n;
            at = 0;
        }
    }

    double SecondsOfIndex(double index) const {
        // The last mark at or before the index (the first one for earlier indexes).
        const TMark* m = &Marks.front();
        for (const TMark& k : Marks) {
            if (double(k.Index) > index) break;
            m = &k;
        }
        return m->Seconds + (index - double(m->Index)) / Rate;
    }

    void Close() {
        std::lock_guard<std::mutex> g(SdlLock());
        CloseLocked();
    }
    void CloseLocked() {
        if (Device) SDL_CloseAudioDevice(Device);
        Device = 0;
        if (SubsystemUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SubsystemUp = false;
    }
};

TSoundOut::TSoundOut() : Impl(std::make_unique<TImpl>()) {}

void TSoundOut::ThreadEnds() { SDL_TLSCleanup(); }
TSoundOut::~TSoundOut() { Impl->Close(); }

bool TSoundOut::Open(int rate, int channels) {
    TImpl& d = *Impl;
    d.Close();
    d.Reason.clear();
    if (rate <= 0 || channels < 1 || channels > 2) {
        d.Reason = "The movie's sound can not be played (" + std::to_string(channels) + " channels at " +
                   std::to_string(rate) + " Hz).";
        return false;
    }
    std::lock_guard<std::mutex> sdl(SdlLock());
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The device's thread gets real-time scheduling where the system allows
    // it: on a busy machine a late callback is a gap in the sound.
    SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Framewhisk");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Movie sound");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        d.Reason = std::string("No sound device: ") + SDL_GetError();
        return false;
    }
    d.SubsystemUp = true;
    SDL_AudioSpec want{}, got{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(channels);
    want.samples = kDeviceFrames;
    want.callback = &TImpl::Callback;
    want.userdata = &d;
    d.Rate = rate;
    d.Channels = channels;
    d.Device = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
    if (d.Device == 0) {
        d.Reason = std::string("No sound device: ") + SDL_GetError();
        d.CloseLocked();
        return false;
    }
    d.PeriodSeconds = double(got.samples) / got.freq;
    d.Capacity = std::size_t(rate * kBufferSeconds);
    d.Ring.assign(d.Capacity * std::size_t(channels), 0);
    // The sound server holds about one callback's worth besides the one being filled.
    d.Latency = std::chrono::microseconds(int64_t(kLatencyShare * 1e6 * got.samples / rate));
    Clear();
    // The device runs from here on, playing silence while nothing is written
    // or paused: a sound server takes a moment to start a stream, which would
    // otherwise delay every start of play.
    SDL_PauseAudioDevice(d.Device, 0);
    return true;
}

bool TSoundOut::WaitRunning(std::chrono::milliseconds timeout) {
    // The device counts as running once callbacks come one after another, each
    // within two of its periods of the one before (a fresh stream may wait
    // for the server for a second or two after the first). Looked at several
    // times per period, so that a running device is known after a few.
    TImpl& d = *Impl;
    if (!d.Device) return false;
    const std::chrono::duration<double> period(d.PeriodSeconds);
    const auto look = std::chrono::duration_cast<std::chrono::microseconds>(period / 8);
    const auto until = TClockType::now() + timeout;
    uint64_t seen = d.Callbacks;
    auto last = TClockType::now();
    int steady = 0;
    while (TClockType::now() < until) {
        std::this_thread::sleep_for(look);
        const uint64_t now = d.Callbacks;
        if (now == seen) continue;
        const auto at = TClockType::now();
        steady = at - last <= 2 * period + look ? steady + int(now - seen) : 1;
        seen = now;
        last = at;
        if (steady >= 4) return true;
    }
    return false;
}

bool TSoundOut::IsOpen() const { return Impl->Device != 0; }
const std::string& TSoundOut::Reason() const { return Impl->Reason; }
int TSoundOut::Rate() const { return Impl->Rate; }
int TSoundOut::Channels() const { return Impl->Channels; }
std::chrono::microseconds TSoundOut::Latency() const { return Impl->Latency; }

std::size_t TSoundOut::Write(const int16_t* pcm, std::size_t frames, double movieSeconds) {
    TImpl& d = *Impl;
    if (!d.Device) return 0;
    std::lock_guard<std::mutex> g(d.Lock);
    const std::size_t space = d.Capacity - std::size_t(d.WriteIndex - d.ReadIndex);
    const std::size_t n = std::min(space, frames);
    if (n == 0) return 0;
    const double expected = d.Marks.empty() ? -1e300 : d.SecondsOfIndex(double(d.WriteIndex));
    if (d.Marks.empty() || std::abs(expected - movieSeconds) > 0.5 / d.Rate) {
        d.Marks.push_back({d.WriteIndex, movieSeconds});
        while (d.Marks.size() > kMaxChunks) d.Marks.pop_front();
    }
    const std::size_t ch = std::size_t(d.Channels);
    d.RingPieces(d.WriteIndex, n, [&](int16_t* ring, std::size_t done, std::size_t count) {
        std::memcpy(ring, pcm + done * ch, count * ch * sizeof(int16_t));
    });
    d.WriteIndex += n;
    return n;
}

std::size_t TSoundOut::Space() const {
    std::lock_guard<std::mutex> g(Impl->Lock);
    return Impl->Capacity - std::size_t(Impl->WriteIndex - Impl->ReadIndex);
}

std::size_t TSoundOut::Queued() const {
    std::lock_guard<std::mutex> g(Impl->Lock);
    return std::size_t(Impl->WriteIndex - Impl->ReadIndex);
}

void TSoundOut::Clear() {
    TImpl& d = *Impl;
    std::lock_guard<std::mutex> g(d.Lock);
    d.ReadIndex = d.WriteIndex = 0;
    d.Marks.clear();
    d.ClockValid = false;
    d.Frozen = false;
}

void TSoundOut::Pause(bool paused) {
    TImpl& d = *Impl;
    if (!d.Device) return;
    if (paused) {
        double now = 0;
        const bool valid = Clock(&now);
        std::lock_guard<std::mutex> g(d.Lock);
        d.Frozen = valid;
        d.FrozenSeconds = now;
    }
    std::lock_guard<std::mutex> g(d.Lock);
    d.Paused = paused;
    if (!paused) {
        d.Frozen = false;
        d.ClockValid = false;  // runs again from the next callback
    }
}

bool TSoundOut::Clock(double* movieSeconds) const {
    const TImpl& d = *Impl;
    std::lock_guard<std::mutex> g(d.Lock);
    if (d.Frozen) {
        *movieSeconds = d.FrozenSeconds;
        return true;
    }
    if (!d.ClockValid || d.Marks.empty()) return false;
    const double now = std::chrono::duration<double>(TClockType::now().time_since_epoch()).count();
    const double latency = std::chrono::duration<double>(d.Latency).count();
    const double heard = (now - d.Base - latency) * d.Rate;
    *movieSeconds = d.SecondsOfIndex(heard);
    return true;
}

bool TSoundOut::HandedOver(double* movieSeconds) const {
    const TImpl& d = *Impl;
    std::lock_guard<std::mutex> g(d.Lock);
    if (d.Marks.empty() || d.ReadIndex == 0) return false;
    *movieSeconds = d.SecondsOfIndex(double(d.ReadIndex));
    return true;
}

void TSoundOut::SetVolume(double volume) { Impl->Volume = float(std::clamp(volume, 0.0, 1.0)); }
void TSoundOut::SetMuted(bool muted) { Impl->Muted = muted; }

}  // namespace media
