// Tone mapping of HDR pictures (PQ = SMPTE ST 2084, or HLG = ARIB STD-B67)
// to SDR BT.709, for the one scaler (media/Scaler), so that the preview,
// snapshots, captures, playback and every SDR output show the same picture.
// Private to media/ (FFmpeg types).
//
// The method is libavfilter's: zscale to linear light (nominal peak 100
// cd/m2), BT.709 primaries, tonemap=hable without desaturation, zscale back
// to the BT.709 transfer; the same chain the ffmpeg command line is usually
// given, except that the picture is resized on the way in (so that a small
// preview of a 4K movie maps only its own pixels) and comes out as full-range
// planar RGB rather than 4:2:0 (the scaler makes the destination from it).
#pragma once

#include "media/AvPtr.h"
#include "media/FilterGraph.h"

#include <optional>

namespace media {

// True for a transfer whose pictures are tone-mapped: PQ or HLG.
bool IsToneMappedTransfer(int trc);

class TToneMap {
public:
    // `src` (an HDR picture, any YUV or RGB format zscale takes) resized to
    // width x height and mapped to SDR: AV_PIX_FMT_GBRP, full range, tagged
    // BT.709 primaries and transfer. Untagged primaries count as BT.2020, an
    // untagged matrix as BT.2020 (non-constant luminance). swsFlags picks the
    // resize filter: bicubic for SWS_BICUBIC, bilinear otherwise. The graph
    // is kept while the source's shape and tags and the size stay the same.
    // Throws MediaError when the picture can not be mapped.
    AvFramePtr Map(const AVFrame* src, int width, int height, int swsFlags);

private:
    struct TKey {
        int SrcW = 0, SrcH = 0, SrcFormat = -1, Trc = -1, Primaries = -1, Space = -1, Range = -1;
        int DstW = 0, DstH = 0, Bicubic = 0;
        bool operator==(const TKey&) const = default;
    };
    TKey FKey;
    std::optional<TFilterGraph> FGraph;
};

}  // namespace media
