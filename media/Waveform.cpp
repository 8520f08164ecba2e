/*
 * Reads a sound file's first audio stream into a TWaveform and turns the stored buckets into
 * drawing columns. ReadWaveform decodes frame after frame, converts each to planar floats with
 * swresample, and gives them to TBuckets. TBuckets sums one bucket at a time and writes it into
 * the referenced TWaveform only when that bucket closes. The grown callback therefore only ever
 * sees the prefix before the open bucket. WaveColumns, AppendFrom and ReserveWave act on a
 * finished or growing TWaveform and need no decoder.
 */
#include "media/Waveform.h"

#include "media/FrameDecoder.h"
#include "media/InputFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace media {

// BucketSeconds and Channels are taken over from `from` even when nothing is appended; `end` is
// clipped to both of `from`'s mix vectors.
void TWaveform::AppendFrom(const TWaveform& from, std::size_t first, std::size_t last) {
    BucketSeconds = from.BucketSeconds;
    Channels = from.Channels;
    const std::size_t end = std::min({last, from.Peak.size(), from.Rms.size()});
    if (first >= end) return;
    Peak.insert(Peak.end(), from.Peak.begin() + std::ptrdiff_t(first), from.Peak.begin() + std::ptrdiff_t(end));
    Rms.insert(Rms.end(), from.Rms.begin() + std::ptrdiff_t(first), from.Rms.begin() + std::ptrdiff_t(end));
    const auto c = std::size_t(std::max(0, Channels));
    // Lanes are copied only when `from` holds Channels entries for every bucket below end; for
    // example, Channels 2 and end 10 need at least 20 entries in each lane vector.
    if (c == 0 || from.ChannelPeak.size() < end * c || from.ChannelRms.size() < end * c) return;
    ChannelPeak.insert(ChannelPeak.end(), from.ChannelPeak.begin() + std::ptrdiff_t(first * c),
                       from.ChannelPeak.begin() + std::ptrdiff_t(end * c));
    ChannelRms.insert(ChannelRms.end(), from.ChannelRms.begin() + std::ptrdiff_t(first * c),
                      from.ChannelRms.begin() + std::ptrdiff_t(end * c));
}

void ReserveWave(TWaveform& wave, double seconds) {
    if (!(seconds > 0) || wave.Channels <= 0 || !(wave.BucketSeconds > 0)) return;
    // Seconds are capped at one day, plus 256 spare buckets; for example, 60 s at 0.01 s per
    // bucket gives 6000 + 256 = 6256.
    const auto buckets = size_t(std::min(seconds, 86400.0) / wave.BucketSeconds) + 256;
    // Peak's capacity stands for all four vectors, which are reserved together.
    if (wave.Peak.capacity() >= buckets) return;
    const auto lanes = size_t(wave.Channels);
    wave.Peak.reserve(buckets);
    wave.Rms.reserve(buckets);
    wave.ChannelPeak.reserve(buckets * lanes);
    wave.ChannelRms.reserve(buckets * lanes);
}

std::vector<TWaveColumn> WaveColumns(const TWaveform& wave, double fromSeconds, double toSeconds, int columns,
                                     int channel) {
    // The result always has `columns` entries; early returns leave them zero.
    std::vector<TWaveColumn> out(std::max(0, columns));
    if (columns <= 0 || wave.Empty() || !(toSeconds > fromSeconds)) return out;
    const bool lane = channel >= 0;
    // A lane is drawn only when the lane vectors cover every bucket of the mix.
    if (lane && (channel >= wave.Channels || wave.ChannelPeak.size() < wave.Peak.size() * size_t(wave.Channels) ||
                 wave.ChannelRms.size() < wave.Peak.size() * size_t(wave.Channels)))
        return out;
    const std::size_t stride = lane ? size_t(wave.Channels) : 1, at = lane ? size_t(channel) : 0;
    const std::vector<float>& peaks = lane ? wave.ChannelPeak : wave.Peak;
    const std::vector<float>& rmses = lane ? wave.ChannelRms : wave.Rms;
    const double perColumn = (toSeconds - fromSeconds) / columns;
    const auto n = int64_t(wave.Peak.size());
    for (int c = 0; c < columns; ++c) {
        const double t0 = fromSeconds + c * perColumn, t1 = t0 + perColumn;
        // Each column takes at least one bucket, even when it is narrower than a bucket; for
        // example, with 0.01 s buckets, [0.012, 0.017) gives b0 1 and b1 2.
        int64_t b0 = int64_t(std::floor(t0 / wave.BucketSeconds));
        int64_t b1 = std::max(b0 + 1, int64_t(std::ceil(t1 / wave.BucketSeconds)));
        b0 = std::max<int64_t>(0, b0);
        b1 = std::min(n, b1);
        if (b0 >= b1) continue;
        float peak = 0;
        double squares = 0;
        for (int64_t b = b0; b < b1; ++b) {
            const std::size_t i = size_t(b) * stride + at;
            peak = std::max(peak, peaks[i]);
            squares += double(rmses[i]) * rmses[i];
        }
        // The RMS of RMS values is the root of their mean square, treating each bucket as holding
        // the same number of samples.
        out[size_t(c)] = {peak, float(std::sqrt(squares / double(b1 - b0)))};
    }
    return out;
}

namespace {

// Gathers samples into buckets.
struct TBuckets {
    TWaveform& Wave;
    double Rate;
    // Count below counts samples of all these channels together.
    int Channels = 1;          // of the samples being added (Wave.Channels of them kept one by one)
    bool Started = false;
    // Bucket is only meaningful once Started is set.
    int64_t Bucket = 0;        // the bucket being filled (negative: before the first picture, not kept)
    int64_t Left = 0;          // samples it still takes
    float Peak = 0;
    double Squares = 0;
    int64_t Count = 0;
    // Per channel (Wave.Channels of them), over the same samples.
    float ChPeak[kMaxWaveLanes] = {};
    double ChSquares[kMaxWaveLanes] = {};

    void Reset() {
        Peak = 0;
        Squares = 0;
        Count = 0;
        std::fill(std::begin(ChPeak), std::end(ChPeak), 0.f);
        std::fill(std::begin(ChSquares), std::end(ChSquares), 0.0);
    }
    void Close() {
        // An unstarted bucket, one before the origin, or an empty one is dropped, and its sums are
        // cleared.
        if (!Started || Bucket < 0 || Count == 0) {
            Reset();
            return;
        }
        const auto lanes = size_t(Wave.Channels);
        if (int64_t(Wave.Peak.size()) <= Bucket) {
            // Growing with zeros leaves buckets skipped over by a gap in the sound at silence.
            Wave.Peak.resize(size_t(Bucket) + 1, 0.f);
            Wave.Rms.resize(size_t(Bucket) + 1, 0.f);
            Wave.ChannelPeak.resize((size_t(Bucket) + 1) * lanes, 0.f);
            Wave.ChannelRms.resize((size_t(Bucket) + 1) * lanes, 0.f);
        }
        // The peak keeps the larger of the stored and new value; RMS replaces what was stored.
        Wave.Peak[size_t(Bucket)] = std::max(Wave.Peak[size_t(Bucket)], Peak);
        Wave.Rms[size_t(Bucket)] = float(std::sqrt(Squares / double(Count)));
        // Count spans all channels, so each channel had Count / Channels samples; for example, 480
        // stereo frames give Count 960 and perChannel 480.
        const double perChannel = double(Count) / double(std::max(1, Channels));
        for (size_t c = 0; c < lanes; ++c) {
            float& peak = Wave.ChannelPeak[size_t(Bucket) * lanes + c];
            peak = std::max(peak, ChPeak[c]);
            Wave.ChannelRms[size_t(Bucket) * lanes + c] = float(std::sqrt(ChSquares[c] / perChannel));
        }
        Reset();
    }
    // Samples from `seconds` (from the origin) on, planar floats of `channels` channels.
    void Add(double seconds, const float* const* planes, int channels, int samples) {
        const double perBucket = Wave.BucketSeconds * Rate;
        const int64_t first = int64_t(std::floor(seconds / Wave.BucketSeconds));
        // A new bucket where the stamps say so (the start, a gap in the sound); else carry on counting.
        if (!Started || first > Bucket + 1 || first < Bucket - 1) {
            Close();
            Started = true;
            Bucket = first;
            // `into` is the number of samples of bucket `first` that lie before `seconds`; for
            // example, at 48000 Hz perBucket is 480, so seconds 0.0125 gives first 1, into 120 and
            // Left 360.
            const double into = seconds * Rate - double(first) * perBucket;
            Left = std::max<int64_t>(1, int64_t(std::llround(perBucket - into)));
        }
        // A run of samples up to the end of the bucket at a time, channel by
        // channel: the mix is the channels' together (the peak of their
        // peaks, the sum of their squares).
        for (int i = 0; i < samples;) {
            if (Left <= 0) {
                Close();
                ++Bucket;
                // Lengths come from rounded bucket boundaries, so a fractional perBucket does not
                // drift; at 22050 Hz (220.5 per bucket) the lengths alternate 221, 220.
                Left = std::max<int64_t>(1, int64_t(std::llround(double(Bucket + 1) * perBucket) -
                                                    std::llround(double(Bucket) * perBucket)));
            }
            const int run = int(std::min<int64_t>(Left, samples - i));
            for (int c = 0; c < channels; ++c) {
                const float* p = planes[c] + i;
                float peak = 0;
                double squares = 0;
                for (int k = 0; k < run; ++k) {
                    const float v = p[k];
                    peak = std::max(peak, std::abs(v));
                    squares += double(v) * v;
                }
                // Each channel's peak is clamped to full scale; the squares are not clamped.
                peak = std::min(1.f, peak);
                Peak = std::max(Peak, peak);
                Squares += squares;
                // Channels beyond the kept lanes count only towards the mix.
                if (c < Wave.Channels) {
                    ChPeak[c] = std::max(ChPeak[c], peak);
                    ChSquares[c] += squares;
                }
            }
            Count += int64_t(run) * channels;
            Left -= run;
            i += run;
        }
    }
};

}  // namespace

TWaveformResult ReadWaveform(const std::string& path, TWaveform& wave,
                             const std::function<void(std::size_t)>& grown, const std::atomic<bool>* cancel) {
    TWaveformResult result;
    // BucketSeconds survives the reset; everything else is cleared.
    const double bucketSeconds = wave.BucketSeconds;
    wave = TWaveform{};
    wave.BucketSeconds = bucketSeconds;
    try {
        TInputFile in = TInputFile::Open(path);
        const int stream = in.FirstAudioStream();
        // A file without usable audio returns HasSound false and no Error.
        if (stream < 0) return result;
        AVStream* st = in.Format->streams[stream];
        if (st->codecpar->sample_rate <= 0 || st->codecpar->ch_layout.nb_channels <= 0) return result;
        result.HasSound = true;
        const int video = in.FirstVideoStream();
        // Buckets are timed from the video's start when there is video, so the waveform lines up
        // with the pictures.
        const double originSeconds = in.StreamStartSeconds(video >= 0 ? video : stream);
        // AVDISCARD_ALL has the demuxer drop the other streams' packets.
        for (unsigned i = 0; i < in.Format->nb_streams; ++i)
            if (int(i) != stream) in.Format->streams[i]->discard = AVDISCARD_ALL;
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        TFrameDecoder dec(in, stream, 1, start, 1);
        dec.Cancel = cancel;
        AvFramePtr frame = MakeFrame();
        AvFramePtr planar = MakeFrame();
        SwrContextPtr swr;
        int swrFormat = -1, swrRate = 0;
        // The destructor frees the kept layout on every exit, thrown ones included.
        struct TLayout {
            AVChannelLayout Layout{};
            ~TLayout() { av_channel_layout_uninit(&Layout); }
        } swrKept;
        AVChannelLayout& swrLayout = swrKept.Layout;
        // wave.Channels counts the kept lanes only, at most kMaxWaveLanes; buckets.Channels
        // follows each frame.
        wave.Channels = std::min(kMaxWaveLanes, st->codecpar->ch_layout.nb_channels);
        TBuckets buckets{wave, double(st->codecpar->sample_rate)};
        auto lastGrown = std::chrono::steady_clock::now();
        while (dec.Next(frame.get())) {
            const int channels = frame->ch_layout.nb_channels;
            if (frame->nb_samples <= 0 || channels <= 0 || frame->sample_rate <= 0) continue;
            // The converter is rebuilt whenever format, rate or layout change. It keeps layout and
            // rate and changes only the sample format to planar float.
            if (!swr || swrFormat != frame->format || swrRate != frame->sample_rate ||
                av_channel_layout_compare(&swrLayout, &frame->ch_layout) != 0) {
                SwrContext* s = nullptr;
                CheckRc(swr_alloc_set_opts2(&s, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate,
                                            &frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate, 0,
                                            nullptr),
                        "setting up the sound conversion");
                swr.reset(s);
                CheckRc(swr_init(swr.get()), "setting up the sound conversion");
                swrFormat = frame->format;
                swrRate = frame->sample_rate;
                av_channel_layout_uninit(&swrLayout);
                av_channel_layout_copy(&swrLayout, &frame->ch_layout);
                // The bucket lengths follow the decoded rate.
                buckets.Rate = frame->sample_rate;
            }
            if (channels != buckets.Channels) {
                buckets.Close();  // a new layout starts a new bucket; its own counts stay per channel
                buckets.Channels = channels;
            }
            // The planar frame is unreferenced and given a fresh buffer sized for this frame.
            av_frame_unref(planar.get());
            planar->format = AV_SAMPLE_FMT_FLTP;
            planar->sample_rate = frame->sample_rate;
            planar->nb_samples = frame->nb_samples;
            av_channel_layout_copy(&planar->ch_layout, &frame->ch_layout);
            CheckRc(av_frame_get_buffer(planar.get(), 0), "making room for sound");
            const int got = swr_convert(swr.get(), planar->extended_data, planar->nb_samples,
                                        const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (got <= 0) continue;
            // Frame time in seconds from the origin; negative times land in negative buckets,
            // which are not kept.
            const double seconds = double(frame->pts) * av_q2d(st->time_base) - originSeconds;
            buckets.Add(seconds, reinterpret_cast<const float* const*>(planar->extended_data), channels, got);
            // Reports come at most every 250 ms.
            if (grown && std::chrono::steady_clock::now() - lastGrown > std::chrono::milliseconds(250)) {
                lastGrown = std::chrono::steady_clock::now();
                // The bucket being filled is not final yet.
                grown(buckets.Bucket > 0 ? std::min(wave.Peak.size(), size_t(buckets.Bucket)) : 0);
            }
        }
        result.PacketsRead = dec.PacketsRead();
        // A cancelled read leaves an empty waveform rather than a partial one.
        if (dec.Cancelled()) {
            result.Cancelled = true;
            wave = TWaveform{};
            wave.BucketSeconds = bucketSeconds;
            return result;
        }
        // The last open bucket is only written here.
        buckets.Close();
        if (grown) grown(wave.Peak.size());
    } catch (const MediaError& e) {
        result.Error = e.what();
    }
    return result;
}

}  // namespace media
