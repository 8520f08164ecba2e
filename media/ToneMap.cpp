#include "media/ToneMap.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <string>

namespace media {

bool IsToneMappedTransfer(int trc) { return trc == AVCOL_TRC_SMPTE2084 || trc == AVCOL_TRC_ARIB_STD_B67; }

namespace {

// zscale's names of the source's colour description (its own option values).
const char* ZTransfer(int trc) { return trc == AVCOL_TRC_ARIB_STD_B67 ? "arib-std-b67" : "smpte2084"; }

const char* ZPrimaries(int p) {
    switch (p) {
        case AVCOL_PRI_BT709: return "bt709";
        case AVCOL_PRI_SMPTE432: return "smpte432";
        case AVCOL_PRI_SMPTE431: return "smpte431";
        case AVCOL_PRI_BT470BG: return "bt470bg";
        case AVCOL_PRI_SMPTE170M: return "smpte170m";
        default: return "bt2020";
    }
}

const char* ZMatrix(const AVFrame* f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (d && (d->flags & AV_PIX_FMT_FLAG_RGB)) return "gbr";
    switch (f->colorspace) {
        case AVCOL_SPC_BT709: return "bt709";
        case AVCOL_SPC_BT470BG: return "bt470bg";
        case AVCOL_SPC_SMPTE170M: return "smpte170m";
        case AVCOL_SPC_BT2020_CL: return "bt2020c";
        default: return "bt2020nc";
    }
}

}  // namespace

AvFramePtr TToneMap::Map(const AVFrame* src, int width, int height, int swsFlags) {
    const bool bicubic = (swsFlags & SWS_BICUBIC) != 0;
    const TKey key{src->width, src->height,     src->format, src->color_trc, src->color_primaries,
                   src->colorspace, src->color_range, width,  height,         bicubic};
    if (!FGraph || !(key == FKey)) {
        FGraph.reset();
        TVideoFilterInput in;
        in.Width = src->width;
        in.Height = src->height;
        in.Format = static_cast<AVPixelFormat>(src->format);
        in.TimeBase = AVRational{1, 1};
        in.SampleAspect = AVRational{1, 1};
        // The source's description is stated, not left to the frame's tags,
        // so that an untagged matrix or primaries do not stop zscale.
        const std::string chain =
            "zscale=w=" + std::to_string(width) + ":h=" + std::to_string(height) +
            ":f=" + (bicubic ? "bicubic" : "bilinear") + ":tin=" + ZTransfer(src->color_trc) +
            ":pin=" + ZPrimaries(src->color_primaries) + ":min=" + ZMatrix(src) +
            ":rin=" + (src->color_range == AVCOL_RANGE_JPEG ? "pc" : "tv") +
            ":t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
            "zscale=t=bt709:r=pc,format=gbrp";
        FGraph.emplace(TFilterGraph::Video(in, chain));
        FKey = key;
    }
    AvFramePtr out = MakeFrame();
    try {
        // A reference without side data or a time: zscale needs neither.
        AvFramePtr ref(av_frame_clone(src));
        if (!ref) throw std::bad_alloc();
        ref->pts = 0;
        FGraph->Push(ref.get());
        if (FGraph->Pull(out.get()) != TFilterGraph::TPull::Frame)
            throw MediaError("The HDR picture could not be tone-mapped.");
    } catch (...) {
        // A graph that failed midway may hold a frame back: made again next time.
        FGraph.reset();
        throw;
    }
    out->color_range = AVCOL_RANGE_JPEG;
    out->colorspace = AVCOL_SPC_RGB;
    out->color_primaries = AVCOL_PRI_BT709;
    out->color_trc = AVCOL_TRC_BT709;
    return out;
}

}  // namespace media
