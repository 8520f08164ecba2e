// Fit to a size: the bit rate a clip's video gets so that the whole file
// (picture, sound and the container's own bytes) stays within a limit, and
// the correction from one pass to the next. Private to media/ (the clip job,
// media/ClipJob.cpp, runs the passes).
//
// The rule: the file is at most MaxBytes (1 MB = 1,000,000 bytes) and at least
// 90 % of it. The first pass aims at 95 % of the limit; H.264 and VP9 then
// encode again with the first pass's statistics, AV1 (one pass at a time in
// this FFmpeg) encodes again at the rate corrected by the video bytes the
// first pass made. A pass that still misses the range is followed by more
// (five passes at most), each at a rate found from those before.
#pragma once

#include "media/RenderEngine.h"

#include <cstdint>
#include <functional>
#include <string>

namespace media {

// What the budget rests on.
struct TFitInput {
    int64_t MaxBytes = 0;
    double Seconds = 0;       // the clip's length
    int64_t Frames = 0;       // its output frames
    int Width = 0, Height = 0;  // the output's picture
    bool Sound = false;       // the file has a sound stream
    int SoundKbps = 0;        // its encoder's bit rate
    TOutputFormat Format = TOutputFormat::Mp4;
};

struct TSizeBudget {
    int64_t VideoBitRate = 0;   // bits per second the video aims at
    int64_t VideoBytes = 0;     // the video's share of the file
    int64_t SoundBytes = 0;     // room kept for the sound
    int64_t OverheadBytes = 0;  // room kept for the container
    double BitsPerPixel = 0;    // video bits per pixel per frame
};

// Bits per pixel per frame below which a codec's pictures turn to blocks and
// smear (and the encoders, at their coarsest quantiser, no longer come down to
// the rate on detailed pictures): H.264 0.02 (720p at 30 fps: 550 kb/s), VP9
// and AV1, which need about 60 % of H.264's rate for the same look, 0.012.
double MinBitsPerPixel(TOutputFormat format);

// The budget; throws MediaError with a sentence for the user when the clip
// can not fit: the sound alone takes the room, or the picture would get less
// than MinBitsPerPixel.
TSizeBudget PlanSizeBudget(const TFitInput& in);

// The facts of the clip as BuildRender will write it: the picture's size
// (the clip's, or the source's as shown), length and frames at the clip's
// rate, and whether the source has the sound the clip takes.
TFitInput FitInputOf(const TRenderClip& clip, const TOutputSpec& spec);

// The video rate for the next pass: `rate` made `videoBytes` of video in a
// file whose other bytes (sound, container) were `otherBytes`; the next aims
// at 95 % of the limit again.
int64_t CorrectedBitRate(int64_t maxBytes, int64_t rate, int64_t videoBytes, int64_t otherBytes);

// Whether a finished file of `bytes` meets the limit: [0.9 x limit, limit].
inline bool SizeFits(int64_t bytes, int64_t maxBytes) { return bytes <= maxBytes && bytes * 10 >= maxBytes * 9; }

// How one pass ended, with what the next pass needs of it.
struct TFitPassEnd {
    TGraphEnd End = TGraphEnd::Running;
    int64_t VideoBytes = 0;  // TRenderGraph::VideoBytes
    std::string Stats;       // TRenderGraph::PassStats
};
// Builds and runs pass `pass` (1, 2, 3) of the clip to the output, to its end.
using TRunFitPass = std::function<TFitPassEnd(const TRenderClip&, const TOutputSpec&, int pass)>;

struct TFitResult {
    TGraphEnd End = TGraphEnd::Running;  // of the last pass run (Failed: its graph says why)
    bool FileWritten = false;            // the output file exists (Done, or stopped in a pass that writes it)
    std::string Error;   // Done, but the file came out over the limit: why that is a failure
    std::string Notice;  // Done, but under 90 % of the limit: a sentence for the user
};

// Runs the passes for `output` (a web format with Web.MaxBytes) within
// `budget`; the first pass writes no file and has no sound. The statistics
// files of H.264 are removed at the end, whatever happens.
TFitResult RunFitPasses(const TRenderClip& clip, const TOutputSpec& output, const TSizeBudget& budget,
                        const TRunFitPass& run);

// "8 MB", "2.5 MB".
std::string MegabytesText(int64_t bytes);

}  // namespace media
