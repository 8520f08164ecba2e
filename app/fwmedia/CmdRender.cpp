// fwmedia render and compressors: the clip renderer with a console host, and
// the compressor lists as the output settings dialog shows them.
#include "app/fwmedia/Commands.h"
#include "app/fwmedia/ShareOptions.h"

#include "convert/OutputSettings.h"
#include "convert/RenderClip.h"
#include "media/Compressors.h"
#include "media/MovieReader.h"
#include "media/ClipJob.h"
#include "media/RenderEngine.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

namespace {

// Set from the SIGINT handler and read by StopRequested during the render and by the closing
// messages; atomic because the handler may run at any moment.
std::atomic<bool> gStop{false};
extern "C" void OnInterrupt(int) { gStop = true; }

// Prints what the window would show, one line per change.
class TConsoleHost : public TRenderClipHost {
public:
    // Filled from the command line by CmdRender before the render reads it through OutputSettings.
    TOutputSettings Settings;
    const TOutputSettings& OutputSettings() override { return Settings; }
    bool StopRequested() override { return gStop; }
    // No event loop runs in the command, so there is nothing to process between steps.
    void ProcessMessages() override {}
    void SetBusyCaption(const QString& caption) override { Print(FBusy, caption); }
    void SetBusyVisible(bool) override {}
    void SetTimeLeftCaption(const QString& caption) override { Print(FTimeLeft, caption); }
    void SetTimeLeftVisible(bool) override {}
    bool ShowPreviewWhenClipping() override { return false; }
    void SetTrackBarPosition(int32_t) override {}
    void SetHourglass(bool) override {}
    void ShowFailure(const QString& message, const QString& reason) override {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
        if (!reason.isEmpty()) std::fprintf(stderr, "%s\n", reason.toUtf8().constData());
    }
    void ShowNotice(const QString& text) override {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        std::fflush(stderr);
    }
    void Pause(int) override {}  // nothing on screen to settle

private:
    QString FBusy, FTimeLeft;
    // Prints a caption only when it is not empty and differs from the last one printed for the
    // same slot, flushing so each line shows at once even when stdout is a pipe.
    static void Print(QString& last, const QString& caption) {
        if (caption == last || caption.isEmpty()) return;
        last = caption;
        std::printf("%s\n", caption.toUtf8().constData());
        std::fflush(stdout);
    }
};

// True only when the text is not empty and strtol read it to the end, so "12x" fails; a sign is
// accepted and the callers check the range.
bool ParseInt(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == 0;
}

// A frame number as START and END take it: decimal digits, 0 .. 2^31 - 1 (the
// track bar's range). Returns "" or the sentence saying what is wrong.
std::string ParseFrameNumber(const std::string& text, const char* what, int32_t& value) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    // A minus followed only by zeros ("-0", "-000") is still taken as 0; only a nonzero negative
    // is refused below.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::string(what) + " must be a frame number (a whole number), not \"" + text + "\".";
    // With all zeros, find_first_not_of gives npos, which min turns into the length, so
    // significant is empty and the value is 0.
    const size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    const std::string significant = digits.substr(first);
    if (negative && !significant.empty()) return std::string(what) + " must not be negative (" + text + ").";
    // More than ten significant digits are refused before stoll, so it can not overflow; ten
    // digits are compared with the limit, so 2147483647 passes and 2147483648 is refused.
    if (significant.size() > 10 || (significant.size() == 10 && std::stoll(significant) > kMax))
        return std::string(what) + " must be at most " + std::to_string(kMax) + ", not " + text + ".";
    value = significant.empty() ? 0 : static_cast<int32_t>(std::stoll(significant));
    return "";
}

// "There is no video compressor "x"." and the names to choose from.
void PrintCompressorChoices(media::TCompressorCategory category, const char* kind, const std::string& name) {
    // Both the friendly name and the encoder name are printed for every device of the category,
    // since the lookup takes either.
    std::fprintf(stderr, "There is no %s compressor \"%s\". The choices are (either name):\n", kind, name.c_str());
    const media::TSysDevEnum devices(category);
    for (int i = 0; i < devices.Count(); ++i)
        std::fprintf(stderr, "  %s (%s)\n", devices.FriendlyName(i).c_str(), devices.EncoderName(i).c_str());
}

// Returns 2, the exit status CmdRender gives for wrong arguments, after also printing the share
// options' usage text.
int RenderUsage() {
    std::fprintf(stderr,
                 "usage: fwmedia render SOURCE OUTPUT START END [--profile GUID] [--width W --height H]\n"
                 "         [--audio-format N] [--no-audio] [--avi [--video-compressor NAME] [--audio-compressor NAME]]\n"
                 "       fwmedia render SOURCE OUTPUT START END --mp4|--webm [--crf N] [--preset P]\n"
                 "         [--audio-bitrate KBPS] [--no-audio] [--width W --height H]\n"
                 "         (MP4: H.264 CRF 0..51, preset ultrafast..placebo, AAC; WebM: VP9 CRF 0..63, preset = cpu-used\n"
                 "         0..8, Opus; the frame size is the source's unless --width and --height are given)\n"
                 "       fwmedia render SOURCE OUTPUT START END --copy\n"
                 "         (MP4 with the source's own H.264 or HEVC pictures and its sound, re-encoded only around\n"
                 "         the cut; other sources are re-encoded as --mp4 does, with a notice saying why)\n"
                 "       fwmedia render SOURCE OUTPUT --range A:B [--range C:D ...] [--split] [options as above]\n"
                 "         (segments in place of START END, frames A to B - 1 each, joined in order into OUTPUT;\n"
                 "         --split: one file per segment, OUTPUT-01, -02 ..., none of which may exist yet)\n");
    std::fprintf(stderr, "%s", ShareUsage());
    return 2;
}

int UsageError(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return RenderUsage();
}

// Takes "--range A:B" (any number) and "--split" out of the arguments. With
// ranges, the first one's frames stand in the place of START END, so the
// options are read as for one range. Returns "" or what is wrong.
std::string TakeRanges(const TArgs& in, TArgs& out, std::vector<media::TFrameRange>& ranges, bool& split) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        // Indexes 0 and 1 are SOURCE and OUTPUT and are copied as they stand, even if they read
        // like these options.
        if (i >= 2 && in[i] == "--split") {
            split = true;
        } else if (i >= 2 && in[i] == "--range") {
            if (i + 1 >= in.size()) return "--range takes A:B (frames A to B - 1).";
            const std::string& text = in[++i];
            const size_t colon = text.find(':');
            if (colon == std::string::npos) return "--range takes A:B (frames A to B - 1), not \"" + text + "\".";
            int32_t a = 0, b = 0;
            // Both halves are parsed before either error is looked at; when both are wrong, A's
            // error is returned.
            for (const std::string& error : {ParseFrameNumber(text.substr(0, colon), "A of --range A:B", a),
                                             ParseFrameNumber(text.substr(colon + 1), "B of --range A:B", b)})
                if (!error.empty()) return error;
            // An empty range such as 10:10 is refused, since the range holds A to B - 1.
            if (b <= a) return "--range " + text + ": B must be greater than A (the range holds A to B - 1).";
            ranges.push_back({a, b});
        } else {
            out.push_back(in[i]);
        }
    }
    if (split && ranges.empty()) return "--split goes with --range.";
    if (!ranges.empty()) {
        if (out.size() < 2) return "Give SOURCE and OUTPUT before the options.";
        // E.g. SOURCE OUTPUT --range 10:20 --range 30:40 --mp4 becomes SOURCE OUTPUT 10 20 --mp4,
        // with both ranges kept in ranges.
        out.insert(out.begin() + 2, {std::to_string(ranges[0].First), std::to_string(ranges[0].End)});
    }
    return "";
}

}  // namespace

int CmdRender(const TArgs& given) {
    TArgs args;
    std::vector<media::TFrameRange> ranges;
    bool split = false;
    // Ranges come out first, so the START and END they insert count toward the four arguments
    // checked next.
    if (const std::string error = TakeRanges(given, args, ranges, split); !error.empty()) return UsageError(error);
    if (args.size() < 4) return RenderUsage();
    TShareChoices share;
    if (const std::string error = TakeShareOptions(args, share); !error.empty()) return UsageError(error);
    // Width and height stay 320 by 240 for WMV and AVI unless given; the web kinds without a size,
    // and --copy, set them to 0, the source's size.
    long width = 320, height = 240, audioFormat = 0;
    int32_t start = 0, end = 0;
    // Errors here are printed without the usage text, still with status 2.
    for (const std::string& error : {ParseFrameNumber(args[2], "START", start), ParseFrameNumber(args[3], "END", end)})
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    // E.g. START 100 END 100 is refused: the clip would hold no frame.
    if (end <= start) {
        std::fprintf(stderr, "END must be greater than START (frame numbers; the clip holds START to END - 1).\n");
        return 2;
    }
    TConsoleHost host;
    bool avi = false, mp4 = false, webm = false, copy = false, widthGiven = false, heightGiven = false;
    std::string firstChoice;  // the first option besides --copy, which takes none
    std::string videoName, audioName;
    // MP4 and WebM choices, as text until the kind is known.
    std::string crfText, presetText, kbpsText;
    bool crfGiven = false, presetGiven = false, kbpsGiven = false;
    // Options start after SOURCE OUTPUT START END. An unknown option, one missing its value, or a
    // --width, --height or --audio-format whose number does not read, ends in the usage text.
    for (size_t i = 4; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument as the option's value and steps past it; returns false when
        // there is none.
        auto next = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string value;
        if (a == "--copy") {
            copy = true;
            continue;
        }
        // Only the first such option is kept, so the --copy error can name it.
        if (firstChoice.empty()) firstChoice = a;
        if (a == "--profile" && next(value)) host.Settings.WMVSelected = QString::fromStdString(value);
        else if (a == "--width" && next(value) && ParseInt(value, width)) widthGiven = true;
        else if (a == "--height" && next(value) && ParseInt(value, height)) heightGiven = true;
        else if (a == "--audio-format" && next(value) && ParseInt(value, audioFormat)) {}
        else if (a == "--no-audio") host.Settings.WithAudio = false;
        else if (a == "--avi") avi = true;
        else if (a == "--mp4") mp4 = true;
        else if (a == "--webm") webm = true;
        else if (a == "--crf" && next(crfText)) crfGiven = true;
        else if (a == "--preset" && next(presetText)) presetGiven = true;
        else if (a == "--audio-bitrate" && next(kbpsText)) kbpsGiven = true;
        else if (a == "--video-compressor" && next(value)) videoName = value;
        else if (a == "--audio-compressor" && next(value)) audioName = value;
        else return RenderUsage();
    }
    // Checked after the loop, so --copy may come anywhere among the options.
    if (copy && !firstChoice.empty())
        return UsageError("--copy takes no other option (" + firstChoice +
                          "): the clip keeps the source's pictures, size and sound.");
    // The sizes and the audio format are later cast to uint16_t, so they must lie in 0..65535.
    if (width < 0 || width > 65535 || height < 0 || height > 65535 || audioFormat < 0 || audioFormat > 65535)
        return RenderUsage();
    // Each flag counts as 1, so two kinds such as --mp4 --webm make the sum 2 and are refused.
    if (int(avi) + int(mp4) + int(webm) + int(share.Format.has_value()) > 1)
        return UsageError("Choose one of --avi, --mp4, --webm, --gif, --webp and --av1.");
    if (copy && share.Format) return UsageError("--copy takes no other option: the clip keeps the source's pictures.");
    ApplyShareChoices(share, widthGiven ? width : 0, host.Settings);
    if (copy) width = height = 0;  // re-encoding when it can not copy: the source's size, as --mp4 gives it
    const bool av1 = share.Format == TClipFormat::Av1;
    const bool web = mp4 || webm || av1;
    if (share.MaxSizeMB && !web) return UsageError("--max-size goes with --mp4, --webm and --av1.");
    if (!web && (crfGiven || presetGiven || kbpsGiven))
        return UsageError("--crf, --preset and --audio-bitrate go with --mp4 or --webm (or --av1).");
    if (web) {
        // The settings block of the chosen kind; AV1 is the one left when neither --mp4 nor --webm
        // was given.
        TWebSettings& w = mp4 ? host.Settings.Mp4 : webm ? host.Settings.WebM : host.Settings.Av1;
        media::TWebOptions options;
        long number = 0;
        if (crfGiven) {
            // This bound only keeps the number within int. CheckWebOptions below receives it with
            // the chosen format, and any exception it throws becomes the usage message.
            if (!ParseInt(crfText, number) || number < 0 || number > 1000)
                return UsageError("--crf takes a whole number, not \"" + crfText + "\".");
            options.Crf = static_cast<int>(number);
        }
        if (kbpsGiven) {
            if (!ParseInt(kbpsText, number) || number <= 0 || number > 100000)
                return UsageError("--audio-bitrate takes kilobits per second as a whole number, not \"" + kbpsText + "\".");
            options.AudioKbps = static_cast<int>(number);
        }
        if (presetGiven) {
            if (presetText.empty()) return UsageError("--preset takes a name (MP4) or a digit (WebM).");
            options.Preset = presetText;
        }
        try {
            options.AacSound = share.Aac;
            // AV1 goes to a WebM or an MP4 container as the share options chose.
            media::CheckWebOptions(mp4 ? media::TOutputFormat::Mp4
                                   : webm ? media::TOutputFormat::WebM
                                   : share.Av1WebM ? media::TOutputFormat::Av1WebM
                                                   : media::TOutputFormat::Av1Mp4,
                                   options);
        } catch (const std::exception& e) {
            return UsageError(e.what());
        }
        // Only given values replace the kind's settings; the others keep what they hold.
        if (crfGiven) w.Crf = options.Crf;
        if (kbpsGiven) w.AudioKbps = options.AudioKbps;
        if (presetGiven) w.Preset = QString::fromStdString(options.Preset);
        // --no-audio also switches off the kind's own sound setting.
        if (!host.Settings.WithAudio) w.WithAudio = false;
        // The source's size unless both are given.
        if (widthGiven != heightGiven || (width == 0) != (height == 0))
            return UsageError("Give both --width and --height (or neither, for the source's size).");
        if (!widthGiven) width = height = 0;
    }
    if (avi) {
        if (!videoName.empty()) {
            // The compressors are looked up only for --avi; with other kinds the names are stored
            // as given.
            host.Settings.VideoCompressor =
                media::BindCompressorByNameOrEncoder(media::TCompressorCategory::Video, videoName);
            if (!host.Settings.VideoCompressor) {
                PrintCompressorChoices(media::TCompressorCategory::Video, "video", videoName);
                return 2;
            }
            // The stored name becomes the device's friendly name, even when the device was found
            // by its encoder name.
            videoName = host.Settings.VideoCompressor->FriendlyName();
        }
        if (!audioName.empty()) {
            host.Settings.AudioCompressor =
                media::BindCompressorByNameOrEncoder(media::TCompressorCategory::Audio, audioName);
            if (!host.Settings.AudioCompressor) {
                PrintCompressorChoices(media::TCompressorCategory::Audio, "audio", audioName);
                return 2;
            }
            audioName = host.Settings.AudioCompressor->FriendlyName();
        }
    }
    host.Settings.VideoCompressorName = QString::fromStdString(videoName);
    host.Settings.AudioCompressorName = QString::fromStdString(audioName);

    // The frame rate turns frame numbers into seconds, as the open movie's record does.
    media::TMovieReader reader;
    // The source is opened here only to learn its frame rate; a failure is reported with status 1.
    if (!reader.Open(args[0])) {
        std::fprintf(stderr, "%s\n", reader.LastError().c_str());
        return 1;
    }
    const double frameRate = reader.Facts().FrameRate;
    if (frameRate == 0) {
        std::fprintf(stderr, "%s has no video stream with a usable frame rate.\n", args[0].c_str());
        return 1;
    }

    // What a copy does, planned with the times RenderClip takes; a source it
    // can not read is left for the render to report.
    media::TCopyPlan plan;
    // Planned only for a single range; the plan only feeds the summary printed after a successful
    // render.
    if (copy && ranges.empty()) {
        try {
            plan = media::PlanCopy(args[0], start, end);
        } catch (const std::exception&) {
        }
    }

    // A share format comes first, then --copy, --mp4, --webm and --avi; with none of them the clip
    // is WMV.
    const TClipFormat format = share.Format ? *share.Format
                               : copy ? TClipFormat::Copy
                               : mp4 ? TClipFormat::Mp4
                               : webm ? TClipFormat::WebM
                               : avi ? TClipFormat::Avi
                                     : TClipFormat::Wmv;
    // From here on Ctrl+C only sets gStop, which the host reports to the render as a stop request.
    std::signal(SIGINT, OnInterrupt);
    // A file size limit (ulimit -f) makes writing fail with a message instead
    // of ending the process, so the unfinished file is cleaned up.
    std::signal(SIGXFSZ, SIG_IGN);
    bool ok = false;
    if (ranges.empty()) {
        ok = RenderClip(host, QString::fromStdString(args[0]), QString::fromStdString(args[1]),
                        static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                        static_cast<uint16_t>(audioFormat), frameRate, start, end, format);
    } else {
        // The spec is built with the first range as START and END, then given all the ranges and
        // the split choice.
        media::TClipJobSpec spec = ClipJobSpec(host.Settings, QString::fromStdString(args[0]),
                                               QString::fromStdString(args[1]), static_cast<uint16_t>(width),
                                               static_cast<uint16_t>(height), static_cast<uint16_t>(audioFormat),
                                               start, end, format, frameRate);
        spec.Ranges = ranges;
        spec.Split = split;
        // Segment files never replace what is there: there is nobody to ask.
        for (size_t i = 0; split && i < ranges.size(); ++i) {
            const std::string name = media::SplitFileName(args[1], i, ranges.size());
            if (std::filesystem::exists(std::filesystem::path(name))) {
                std::fprintf(stderr, "The file %s exists; fwmedia does not replace it. Remove it or choose another OUTPUT.\n",
                             name.c_str());
                // Ctrl+C ends the process again, since no render is left to stop.
                std::signal(SIGINT, SIG_DFL);
                return 1;
            }
        }
        ok = RenderClip(host, std::move(spec));
    }
    // The handler stays until the process ends: a Ctrl+C that comes just as
    // the render ends must not kill the process before it has said what it
    // wrote (the handler only takes note of it).
    if (ok && plan.CanCopy)
        std::printf("copy: head %lld, copied %lld, tail %lld frames; audio %s\n",
                    static_cast<long long>(plan.HeadFrames), static_cast<long long>(plan.CopiedFrames),
                    static_cast<long long>(plan.TailFrames),
                    !plan.HasAudio ? "none" : plan.AudioCopied ? "copied" : "re-encoded");
    if (ok && plan.CanCopy && !plan.SampleEntryNote.empty()) std::printf("note: %s\n", plan.SampleEntryNote.c_str());
    // With --split, only the segment files that exist are named, so after a stop the list can be
    // shorter than the ranges.
    if (ok && split) {
        for (size_t i = 0; i < ranges.size(); ++i) {
            const std::string name = media::SplitFileName(args[1], i, ranges.size());
            if (std::filesystem::exists(std::filesystem::path(name))) std::printf("%s %s\n", gStop ? "Stopped; written" : "Written", name.c_str());
        }
    } else if (ok) {
        std::printf("%s %s\n", gStop ? "Stopped; written" : "Written", args[1].c_str());
    }
    // Status 0 whenever RenderClip returned true, stopped or not; 1 otherwise.
    return ok ? 0 : 1;
}

// Lists the video and then the audio compressors, binding each device to read its options.
int CmdCompressors(const TArgs&) {
    const struct {
        media::TCompressorCategory Category;
        const char* Title;
    } lists[] = {{media::TCompressorCategory::Video, "Video compressors:"},
                 {media::TCompressorCategory::Audio, "Audio compressors:"}};
    for (const auto& l : lists) {
        media::TSysDevEnum devices(l.Category);
        std::printf("%s\n", l.Title);
        for (int i = 0; i < devices.Count(); ++i) {
            std::printf("  %s (%s)", devices.FriendlyName(i).c_str(), devices.EncoderName(i).c_str());
            const auto filter = devices.Bind(i);
            for (const auto& o : filter->Options())
                std::printf("%s %s=%d [%d..%d]", &o == &filter->Options().front() ? " -" : ",", o.Key.c_str(), o.Value,
                            o.Min, o.Max);
            std::printf("\n");
        }
    }
    return 0;
}
