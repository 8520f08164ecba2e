// The movie reader: the facts of the movie's streams, and its sound and
// subtitle tracks as the window lists them.
#include "media/MovieReaderImpl.h"

namespace media {

// Gives 0 when no file is open, because Close resets In.
int TMovieReader::StreamCount() const { return Impl->In ? int(Impl->In->Format->nb_streams) : 0; }

// A video stream marked as an attached picture counts as an Attachment, the same rule IsVideo
// uses, so only streams reported as Video are ones the decoder treats as video. An index out of
// range gives Unknown, because Stream() returns null.
TMajorType TMovieReader::StreamType(int stream) const {
    const AVStream* s = Impl->Stream(stream);
    if (!s) return TMajorType::Unknown;
    switch (s->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return (s->disposition & AV_DISPOSITION_ATTACHED_PIC) ? TMajorType::Attachment : TMajorType::Video;
    case AVMEDIA_TYPE_AUDIO: return TMajorType::Audio;
    case AVMEDIA_TYPE_SUBTITLE: return TMajorType::Subtitle;
    case AVMEDIA_TYPE_DATA: return TMajorType::Data;
    case AVMEDIA_TYPE_ATTACHMENT: return TMajorType::Attachment;
    default: return TMajorType::Unknown;
    }
}

// Lengths is filled when the file opens and cleared by Close, so a negative index, an index past
// the streams or a closed reader all give 0.
double TMovieReader::StreamLength(int stream) const {
    return stream >= 0 && stream < int(Impl->Lengths.size()) ? Impl->Lengths[stream] : 0;
}

double TMovieReader::StreamFrameRate(int stream) const { return Impl->FrameRateOf(stream); }

TMediaTypeInfo TMovieReader::StreamMediaType(int stream) const {
    TMediaTypeInfo info;
    const AVStream* s = Impl->Stream(stream);
    if (!s) return info;
    info.MajorType = StreamType(stream);
    const char* name = avcodec_get_name(s->codecpar->codec_id);
    // An unknown codec id leaves CodecName empty instead of taking whatever name the library gives
    // it.
    info.CodecName = name && s->codecpar->codec_id != AV_CODEC_ID_NONE ? name : "";
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        info.StoredWidth = s->codecpar->width;
        info.StoredHeight = s->codecpar->height;
        // Width and Height are the shown size, turned and at the display aspect ratio. They stay
        // at their defaults when the stored size is not positive.
        const TPictureShape shape = ShapeOfStream(s);
        info.Rotation = shape.Rotation;
        if (info.StoredWidth > 0 && info.StoredHeight > 0)
            ShownSize(shape, info.StoredWidth, info.StoredHeight, &info.Width, &info.Height);
        info.FrameRate = StreamFrameRate(stream);
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        info.SampleRate = s->codecpar->sample_rate;
        info.Channels = s->codecpar->ch_layout.nb_channels;
    }
    return info;
}

// A size passes only when UsablePictureSize accepts it and its RGB bytes fit kMaxPictureBytes (256
// MiB). For example, 8192 x 8192 needs 201,326,592 bytes and passes, while 16384 x 8192 needs
// 402,653,184 and is refused.
std::string TMovieReader::PictureSizeProblem(int stream) const {
    const AVStream* st = Impl->Stream(stream);
    if (!st) return "No movie is open.";
    // The stated size comes from the codec parameters; nothing is decoded.
    const int vw = st->codecpar->width, vh = st->codecpar->height;
    if (UsablePictureSize(vw, vh) && PictureBytes(vw, vh) <= kMaxPictureBytes) return {};
    return "The movie's frame size " + std::to_string(vw) + " x " + std::to_string(vh) + " is not usable.";
}

// Number counts only the streams that match, so the first sound track is 0 even when it is stream
// 3. Kinds other than Audio or Subtitle match nothing, and cover pictures report Attachment, so
// they never enter the sound list.
std::vector<TTrackInfo> TMovieReader::Tracks(TMajorType kind) const {
    std::vector<TTrackInfo> tracks;
    for (int i = 0; i < StreamCount(); ++i) {
        if (StreamType(i) != kind || (kind != TMajorType::Audio && kind != TMajorType::Subtitle)) continue;
        const AVStream* s = Impl->Stream(i);
        TTrackInfo t;
        t.Stream = i;
        t.Number = int(tracks.size());
        t.Kind = kind;
        // The tag "und" is dropped, so the label shows "no language" for it.
        if (const AVDictionaryEntry* e = av_dict_get(s->metadata, "language", nullptr, 0))
            if (std::string(e->value) != "und") t.Language = e->value;
        if (const AVDictionaryEntry* e = av_dict_get(s->metadata, "title", nullptr, 0)) t.Title = e->value;
        t.CodecName = StreamMediaType(i).CodecName;
        // Channels and sample rate are copied for every kind, but TrackLabel uses channels only
        // for Audio.
        t.Channels = s->codecpar->ch_layout.nb_channels;
        t.SampleRate = s->codecpar->sample_rate;
        t.Default = (s->disposition & AV_DISPOSITION_DEFAULT) != 0;
        tracks.push_back(std::move(t));
    }
    return tracks;
}

// For example, Number 0, no language, codec "ac3" and 6 channels give "1: no language, ac3, 5.1".
// With 3 channels the label reads ", 3 channels", and 0 channels adds nothing.
std::string TrackLabel(const TTrackInfo& track) {
    std::string s = std::to_string(track.Number + 1) + ": " + (track.Language.empty() ? "no language" : track.Language);
    if (!track.CodecName.empty()) s += ", " + track.CodecName;
    if (track.Kind == TMajorType::Audio) {
        switch (track.Channels) {
        case 0: break;
        case 1: s += ", mono"; break;
        case 2: s += ", stereo"; break;
        case 6: s += ", 5.1"; break;
        case 8: s += ", 7.1"; break;
        default: s += ", " + std::to_string(track.Channels) + " channels";
        }
    }
    if (!track.Title.empty()) s += " \u2014 " + track.Title;  // em dash, UTF-8
    return s;
}

}  // namespace media
