// Average bit rate for a size limit: the encoder settings of each pass.
#include "media/EncoderChoice.h"

#include "media/RenderGraph.h"

#include <algorithm>
#include <limits>

namespace media {

bool Av1PresetValid(const std::string& preset) {
    if (preset.empty() || preset.size() > 2) return false;
    for (char ch : preset)
        if (ch < '0' || ch > '9') return false;
    return std::stoi(preset) <= 13;
}

int64_t MaxVideoBitRate(TOutputFormat f) {
    return IsAv1Format(f) ? int64_t(100'000'000) : std::numeric_limits<int64_t>::max();
}

void SetUpRateControl(AVCodecContext* enc, TOutputFormat f, const TWebOptions& o) {
    enc->bit_rate = std::min(o.VideoBitRate, MaxVideoBitRate(f));
    if (IsAv1Format(f)) {
        // SVT-AV1's own multi-pass modes are not reachable through this
        // FFmpeg's wrapper: both passes are one-pass VBR encodes, the second
        // at a rate corrected by what the first one made (media/FitSize.h).
        return;
    }
    if (o.Pass == 1) enc->flags |= AV_CODEC_FLAG_PASS1;
    if (o.Pass == 2) enc->flags |= AV_CODEC_FLAG_PASS2;
    if (f == TOutputFormat::Mp4) {
        // x264 keeps its statistics in a file of its own (and "<file>.mbtree").
        if (o.Pass != 0) SetEncoderOption(enc, "stats", o.PassLog);
        return;
    }
    // libvpx hands its statistics over in memory: stats_out after the first
    // pass, stats_in for the second (freed with the context, media/AvPtr.h).
    if (o.Pass == 2) {
        enc->stats_in = av_strdup(o.PassStats.c_str());
        if (!enc->stats_in) throw std::bad_alloc();
    }
    // Tolerances of the average: the file must land within the limit.
    SetEncoderOption(enc, "undershoot-pct", "5");
    SetEncoderOption(enc, "overshoot-pct", "5");
}

}  // namespace media
