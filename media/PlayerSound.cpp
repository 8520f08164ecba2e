// The player's sound thread: decodes the sound stream from a movie time to
// the end of the range, resamples it to the device's format and writes it
// into the sound device (media/SoundOut), whose clock leads the play.
#include "media/PlayerImpl.h"

#include <algorithm>
#include <cmath>

namespace media {

using namespace player;

void TPlayer::TImpl::AskSoundToStop() {
    {
        std::lock_guard<std::mutex> g(SoundWaitLock);
        SoundStop = true;
    }
    SoundWait.notify_all();
}

void TPlayer::TImpl::StopSound() {
    AskSoundToStop();
    const bool running = SoundThread.joinable();
    if (running) SoundThread.join();
    SoundStop = false;
    if (SoundOk) {
        Sound.Pause(true);
        // Played on from the same frame, the sound goes on where the device
        // stopped taking it (or where the sound decoded ahead was to start).
        double handed = 0;
        if (running && PrerollFrame >= 0) {
            ResumeFrame = PrerollFrame;
            handed = SoundFrom;
        } else if (running) {
            ResumeFrame = Sound.HandedOver(&handed) ? CurFrame : -1;
        }
        ResumeSeconds = ResumeFrame >= 0 ? handed : 0;
        Sound.Clear();
    }
    PrerollFrame = -1;
}

double TPlayer::TImpl::SoundStartOf(int64_t frame) const {
    const double at = Clock.TimeOfFrame(frame);
    if (ResumeFrame == frame && ResumeSeconds > at && ResumeSeconds < Clock.TimeOfFrame(frame + 1)) return ResumeSeconds;
    return at;
}

void TPlayer::TImpl::StartSound(double from, double to) {
    SoundDone = false;
    Sound.Clear();
    SoundFrom = from;
    SoundTo = to;
    SoundThread = std::thread([this, from] { SoundMain(from); });
}

void TPlayer::TImpl::PrerollSound() {
    if (!SoundOk || CurFrame < 0) return;
    StopSound();
    const double from = SoundStartOf(CurFrame);
    StartSound(from, Clock.TimeOfFrame(FrameCount));
    PrerollFrame = CurFrame;
}

// Movie seconds (from the first picture) of a stamp of the sound stream.
double TPlayer::TImpl::SoundSeconds(int64_t ticks, AVRational tb) const {
    return double(ticks) * av_q2d(tb) - double(Clock.Origin) * Clock.Tick();
}

void TPlayer::TImpl::SoundMain(double from) {
    struct TDone {
        std::atomic<bool>& Done;
        ~TDone() { Done = true; }
    } done{SoundDone};
    try {
        if (!AIn) OpenSoundDecoder();
        const AVStream* as = AIn->Format->streams[AStream];
        const AVRational tb = as->time_base;
        const int64_t start = as->start_time != AV_NOPTS_VALUE ? as->start_time : 0;
        const int64_t ticks = int64_t(std::floor((from + double(Clock.Origin) * Clock.Tick()) / av_q2d(tb)));
        AvFramePtr f = MakeFrame();
        Swr.reset();
        if (!ADec->SeekTo(ticks, start, f.get())) return;
        const int rate = Sound.Rate(), channels = Sound.Channels();
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, channels);
        AvFramePtr pcmFrame = MakeFrame();
        double pcmTime = SoundSeconds(f->pts, tb);
        bool have = true;
        while (have && !SoundStop) {
            if (!Swr) {
                SwrContext* raw = nullptr;
                CheckRc(swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_S16, rate, &f->ch_layout,
                                            AVSampleFormat(f->format), f->sample_rate, 0, nullptr),
                        "Setting up the sound");
                Swr.reset(raw);
                CheckRc(swr_init(Swr.get()), "Setting up the sound");
            }
            // Frames follow one another; a stamp far off the running time (a gap) moves it.
            const double stamped = SoundSeconds(f->pts, tb);
            if (std::abs(stamped - pcmTime) > 0.05) pcmTime = stamped;
            const int cap = swr_get_out_samples(Swr.get(), f->nb_samples);
            // The resampler writes into a frame FFmpeg allocated, never into our own storage.
            av_frame_unref(pcmFrame.get());
            pcmFrame->format = AV_SAMPLE_FMT_S16;
            pcmFrame->nb_samples = std::max(1, cap);
            CheckRc(av_channel_layout_copy(&pcmFrame->ch_layout, &outLayout), "Setting up the sound");
            CheckRc(av_frame_get_buffer(pcmFrame.get(), 0), "Allocating the sound");
            const int got = swr_convert(Swr.get(), pcmFrame->data, cap, const_cast<const uint8_t**>(f->extended_data),
                                        f->nb_samples);
            const int16_t* pcm = reinterpret_cast<const int16_t*>(pcmFrame->data[0]);
            std::size_t first = 0, count = std::size_t(std::max(0, got));
            if (pcmTime < from) first = std::min(count, std::size_t((from - pcmTime) * rate + 0.5));
            const double end = pcmTime + double(count) / rate;
            const double to = SoundTo;
            if (end > to) count = std::max(first, std::size_t(std::max(0.0, (to - pcmTime) * rate + 0.5)));
            std::size_t at = first;
            while (at < count && !SoundStop) {
                const std::size_t n = Sound.Write(pcm + at * std::size_t(channels), count - at,
                                                  pcmTime + double(at) / rate);
                at += n;
                if (n == 0) {
                    std::unique_lock<std::mutex> g(SoundWaitLock);
                    SoundWait.wait_for(g, kSoundFullWait, [&] { return SoundStop.load(); });
                }
            }
            pcmTime += double(std::max(0, got)) / rate;
            if (pcmTime >= to) break;
            have = ADec->Next(f.get());
        }
    } catch (const std::exception&) {
        // The sound ends here; the pictures go on with the clock carried by the wall.
    }
}

}  // namespace media
