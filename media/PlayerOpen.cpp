// Opening the movie for the player: the pictures' stream, decoder and frame
// clock, then the sound stream and the sound device.
#include "media/PlayerImpl.h"
#include "media/RenderMeta.h"

#include <algorithm>

namespace media {

using namespace player;

namespace {
// Decoding threads for playing a stream. A movie of up to 1080p at 30 frames
// a second decodes on one thread in a fraction of a core (about a sixth here
// for H.264, HEVC alike), and frame threads cost about 8 % more processor
// time for the same pictures (their hand-overs and copies of the decoder's
// state), all through a play; larger or faster movies take the library's
// default (a thread per core and one), which keeps them in time.
constexpr double kOneThreadPixelRate = 1920.0 * 1088 * 30.5;
int DecodeThreads(const AVStream* stream, double frameRate) {
    const double rate = double(stream->codecpar->width) * stream->codecpar->height * frameRate;
    return rate > 0 && rate <= kOneThreadPixelRate ? 1 : 0;
}
}  // namespace

void TPlayer::TImpl::Open() {
    TPlayerState st;
    try {
        TMovieReader reader;
        if (!reader.Open(Path)) throw MediaError(reader.LastError());
        const TMovieFacts facts = reader.Facts();
        if (facts.VideoStream < 0) throw MediaError("The file has no video stream to play.");
        if (facts.FrameRate <= 0 || facts.FrameCount <= 0) throw MediaError("The movie has no usable frame rate.");
        const std::string problem = reader.PictureSizeProblem(facts.VideoStream);
        if (!problem.empty()) throw MediaError(problem);
        FrameCount = facts.FrameCount;
        VIn.emplace(TInputFile::Open(Path));
        VStream = facts.VideoStream;
        AVStream* vs = VIn->Format->streams[VStream];
        Clock = ListedClock(vs, Path, FirstFrameTicks(Path, VStream));
        Shape = ShapeOfStream(vs);
        StartTicks = vs->start_time != AV_NOPTS_VALUE ? vs->start_time : Clock.Origin;
        VDec.emplace(*VIn, VStream, Clock.FrameTicks, Clock.Origin, DecodeThreads(vs, facts.FrameRate));
        Cur = MakeFrame();
        Next = MakeFrame();
        st.Open = true;
        st.FrameCount = FrameCount;
        AStream = SoundStream();
        OpenSound(st);
    } catch (const std::exception& e) {
        st = {};
        st.Error = e.what();
    }
    {
        std::lock_guard<std::mutex> g(Lock);
        St = st;
        OpenDone = true;
    }
    Changed.notify_all();
    if (Events.State) Events.State(st);
}

int TPlayer::TImpl::SoundStream() const {
    const int chosen = Options.AudioTrack >= 0 ? AudioStreamByNumber(VIn->Format.get(), Options.AudioTrack) : -1;
    return chosen >= 0 ? chosen : VIn->FirstAudioStream();
}

void TPlayer::TImpl::OpenSound(TPlayerState& st) {
    if (AStream < 0) {
        st.SoundNote = "The movie has no sound.";
    } else if (!Options.Sound) {
        st.SoundNote = "Sound is off.";
    } else {
        const AVCodecParameters* par = VIn->Format->streams[AStream]->codecpar;
        SoundOk = Sound.Open(par->sample_rate, std::min(2, std::max(1, par->ch_layout.nb_channels)));
        if (!SoundOk) st.SoundNote = Sound.Reason() + " The movie plays without sound.";
        else Sound.WaitRunning(kSoundRunTimeout);
        // Here rather than at the first play, which would wait for it.
        if (SoundOk) OpenSoundDecoder();
        Sound.SetVolume(Volume);
        Sound.SetMuted(Muted);
    }
    st.Sound = SoundOk;
}

void TPlayer::TImpl::OpenSoundDecoder() {
    AIn.emplace(TInputFile::Open(Path));
    ADec.emplace(*AIn, AStream, 1, 0, 1);
}

}  // namespace media
