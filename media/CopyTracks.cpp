// Which of the movie's sound and subtitle tracks a same-as-source copy keeps.
//
// The copy writes MP4. Sound MP4 and web browsers take as it is (AAC, Opus)
// is copied; the chosen track in any other codec is made AAC by the clip's
// sound path. With "keep all" the other tracks follow the chosen one, copied
// when MP4 takes them as they are and otherwise left out with a note.
// Subtitle tracks the container takes (avformat_query_codec: mov_text for
// MP4) are copied, cut to the clip; the others are left out with a note.
#include "media/CopyCut.h"
#include "media/RenderMeta.h"

#include <algorithm>
#include <iterator>

namespace media {

namespace {

const char* CodecLabel(AVCodecID id) {
    const char* name = avcodec_get_name(id);
    return name ? name : "unknown";
}

// "track 2 (ac3)" style list: "a, b and c".
std::string Listed(const std::vector<std::string>& items) {
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) s += i + 1 == items.size() ? " and " : ", ";
        s += items[i];
    }
    return s;
}

}  // namespace

bool CopiesSoundIntoMp4(const AVCodecParameters* par) {
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    // Sound web browsers play out of MP4 as it is. Chromium plays no AC-3
    // or E-AC-3 (an HEVC + AC-3 clip does not even open), starts copied
    // MP3 early (it skips no encoder delay), and neither Chromium nor
    // Firefox plays ALAC: those are made AAC like any other sound.
    static constexpr AVCodecID kCopied[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_OPUS};
    return mp4 && std::find(std::begin(kCopied), std::end(kCopied), par->codec_id) != std::end(kCopied) &&
           avformat_query_codec(mp4, par->codec_id, FF_COMPLIANCE_NORMAL) == 1 && par->sample_rate > 0;
}

std::string PlanCopyTracks(const AVFormatContext* fmt, const TCopyTracks& tracks, TCutPoints& cut) {
    TCopyPlan& plan = cut.Plan;
    const int audioCount = AudioTrackCount(fmt);
    if (tracks.AudioTrack >= 0) {
        cut.AudioStream = AudioStreamByNumber(fmt, tracks.AudioTrack);
        if (cut.AudioStream < 0)
            throw MediaError("The movie has no audio track " + std::to_string(tracks.AudioTrack) + " (it has " +
                             std::to_string(audioCount) + ", counted from 0).");
    } else {
        cut.AudioStream = AudioStreamByNumber(fmt, 0);
    }
    plan.HasAudio = cut.AudioStream >= 0;
    plan.AudioCopied = plan.HasAudio && CopiesSoundIntoMp4(fmt->streams[cut.AudioStream]->codecpar);

    std::vector<std::string> droppedSound, droppedText;
    cut.MoreAudio.clear();
    cut.Subtitles.clear();
    if (tracks.AllAudio) {
        for (int n = 0; n < audioCount; ++n) {
            const int s = AudioStreamByNumber(fmt, n);
            if (s == cut.AudioStream) continue;
            if (CopiesSoundIntoMp4(fmt->streams[s]->codecpar))
                cut.MoreAudio.push_back(s);
            else
                droppedSound.push_back(std::to_string(n) + " (" + CodecLabel(fmt->streams[s]->codecpar->codec_id) + ")");
        }
    }
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
        if (mp4 && avformat_query_codec(mp4, par->codec_id, FF_COMPLIANCE_NORMAL) == 1)
            cut.Subtitles.push_back(int(i));
        else
            droppedText.push_back(CodecLabel(par->codec_id));
    }
    std::string note;
    if (!droppedSound.empty())
        note += std::string("Audio track") + (droppedSound.size() > 1 ? "s " : " ") + Listed(droppedSound) +
                " can not be copied into MP4 as " + (droppedSound.size() > 1 ? "they are" : "it is") + " and " +
                (droppedSound.size() > 1 ? "are" : "is") + " left out.";
    if (!droppedText.empty()) {
        if (!note.empty()) note += ' ';
        note += std::string("The movie's subtitles (") + Listed(droppedText) + ") are left out: MP4 does not take them.";
    }
    return note;
}

}  // namespace media
