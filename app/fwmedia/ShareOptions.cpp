/*
 * Pulls the options for clips made to be shared out of the render command's arguments, checks how
 * they combine, and later writes them into the output settings. TakeShareOptions keeps SOURCE
 * OUTPUT START END and every option it does not know, in their order, and takes out the known
 * options with their values. It replaces args only when every check passes, so on an error args is
 * as given, though choices may be partly filled. ApplyShareChoices takes the filled choices
 * afterwards, and ShareUsage gives the matching help lines.
 */
#include "app/fwmedia/ShareOptions.h"

#include <algorithm>
#include <cstdlib>

namespace {

// "8M", "8", "2.5M", "800K" (1 MB = 1,000,000 bytes) as megabytes; false when not a size.
bool SizeInMegabytes(const std::string& text, double& mb) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // !(v > 0) also turns down NaN; the text must start with a number, and a number above a
    // million megabytes is refused.
    if (text.empty() || !end || end == text.c_str() || !(v > 0) || v > 1e6) return false;
    // The unit is whatever strtod left unread: for "2.5M", v is 2.5 and the unit is "M".
    const std::string unit = end;
    if (unit.empty() || unit == "M" || unit == "MB" || unit == "m") mb = v;
    else if (unit == "K" || unit == "KB" || unit == "k") mb = v / 1000;
    else if (unit == "G" || unit == "GB" || unit == "g") mb = v * 1000;
    else return false;
    // At least 1000 bytes: "1K" gives 0.001 MB, which is 1000 bytes and passes, while "0.5K" gives
    // 500 bytes and fails even though mb was already set.
    return mb * 1e6 >= 1000;
}

bool WholeNumber(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be read, so "12x" fails. A value strtol clamps on overflow is then
    // refused by the callers' range checks.
    return !text.empty() && end && *end == 0;
}

}  // namespace

std::string TakeShareOptions(TArgs& args, TShareChoices& c) {
    TArgs rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The first four arguments are SOURCE OUTPUT START END.
        if (i < 4) {
            rest.push_back(a);
            continue;
        }
        // Moves i past the option's value so the loop does not read it as an option. At the end of
        // args it returns false and leaves v empty, so the message quotes "".
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--gif" || a == "--webp") {
            // A second format option is refused whatever its order, for example "--webp --gif".
            if (c.Format) return "Choose one of --gif, --webp and --av1.";
            c.Format = a == "--gif" ? TClipFormat::Gif : TClipFormat::WebP;
        } else if (a == "--fps") {
            if (!value(v) || !WholeNumber(v, n) || n < 5 || n > 30)
                return "--fps takes a whole number of frames per second from 5 to 30, not \"" + v + "\".";
            c.Fps = int(n);
        } else if (a == "--no-loop") {
            c.NoLoop = true;
        } else if (a == "--dither") {
            if (!value(v) || (v != "none" && v != "bayer" && v != "diffusion"))
                return "--dither takes none, bayer or diffusion, not \"" + v + "\".";
            c.Dither = v == "none" ? 0 : v == "bayer" ? 1 : 2;
        } else if (a == "--palette") {
            if (!value(v) || (v != "clip" && v != "scene")) return "--palette takes clip or scene, not \"" + v + "\".";
            c.PalettePerScene = v == "scene";
        } else if (a == "--quality") {
            if (!value(v) || !WholeNumber(v, n) || n < 0 || n > 100)
                return "--quality takes a whole number from 0 to 100, not \"" + v + "\".";
            c.Quality = int(n);
        } else if (a == "--av1") {
            if (c.Format) return "Choose one of --gif, --webp and --av1.";
            c.Format = TClipFormat::Av1;
            // The container follows OUTPUT's ending in these two spellings only: "a.webm" gives
            // WebM, while "a.Webm" or an OUTPUT under five characters gives MP4.
            const std::string& out = args.size() > 1 ? args[1] : std::string();
            c.Av1WebM = out.size() >= 5 && (out.compare(out.size() - 5, 5, ".webm") == 0 || out.compare(out.size() - 5, 5, ".WEBM") == 0);
        } else if (a == "--aac") {
            c.Aac = true;
        } else if (a == "--max-size") {
            double mb = 0;
            if (!value(v) || !SizeInMegabytes(v, mb))
                return "--max-size takes a size in megabytes (1 MB = 1,000,000 bytes) such as 8M or 2.5M, not \"" + v + "\".";
            c.MaxSizeMB = mb;
        } else if (a == "--audio-track") {
            if (!value(v) || !WholeNumber(v, n) || n < 0 || n > 1000)
                return "--audio-track takes the number of one of the movie's audio tracks, counted from 0, not \"" + v + "\".";
            c.AudioTrack = int(n);
        } else if (a == "--all-audio") {
            c.AllAudio = true;
        } else {
            rest.push_back(a);
        }
    }
    // An optional counts once it is given, even with 0: "--quality 0" or "--dither none" still
    // needs --gif or --webp.
    const bool animChoice = c.Fps || c.NoLoop || c.Dither || c.PalettePerScene || c.Quality;
    if (c.Aac && c.Format != TClipFormat::Av1) return "--aac goes with --av1 (the MP4 and WebM modes have their own sound).";
    if (c.Aac && c.Av1WebM) return "--aac goes with an AV1 MP4 file: WebM takes Opus sound only.";
    // With no format option, --max-size passes here and is left to go with --mp4 or --webm, which
    // stay in rest.
    if (c.MaxSizeMB && (c.Format == TClipFormat::Gif || c.Format == TClipFormat::WebP))
        return "--max-size goes with --mp4, --webm and --av1.";
    if (animChoice && (!c.Format || c.Format == TClipFormat::Av1)) return "--fps, --no-loop, --dither, --palette and --quality go with --gif or --webp.";
    if (c.Format == TClipFormat::WebP && (c.Dither || c.PalettePerScene))
        return "--dither and --palette go with --gif: a WebP animation has no palette.";
    if (c.Format == TClipFormat::Gif && c.Quality) return "--quality goes with --webp.";
    // --copy is not taken here, so it is looked for among the arguments kept.
    if (c.AllAudio && std::find(rest.begin(), rest.end(), "--copy") == rest.end())
        return "--all-audio goes with --copy: the other formats take one audio track.";
    // Reached only when every check above passed.
    args = std::move(rest);
    return "";
}

void ApplyShareChoices(const TShareChoices& c, long width, TOutputSettings& settings) {
    if (c.AudioTrack) settings.AudioTrack = *c.AudioTrack;
    if (c.AllAudio) settings.AllAudio = true;
    if (c.MaxSizeMB)
        for (TWebSettings* w : {&settings.Mp4, &settings.WebM, &settings.Av1}) w->MaxSizeMB = *c.MaxSizeMB;
    if (c.Format == TClipFormat::Av1) {
        settings.Av1.InWebM = c.Av1WebM;
        settings.Av1.AacSound = c.Aac;
        // AV1 returns early so the animation settings stay as they were.
        return;
    }
    if (!c.Format) return;
    TAnimSettings& a = *c.Format == TClipFormat::Gif ? settings.Gif : settings.WebP;
    if (c.Fps) a.Fps = *c.Fps;
    // Written on every Gif or WebP run, so a loop setting from elsewhere is overridden unless
    // --no-loop was given.
    a.Loop = !c.NoLoop;
    if (c.Dither) a.Dither = *c.Dither;
    if (c.PalettePerScene) a.PalettePerScene = *c.PalettePerScene;
    if (c.Quality) a.Quality = *c.Quality;
    // A width of 0 or less keeps the animation's width from the settings.
    if (width > 0) a.Width = int32_t(width);
}

const char* ShareUsage() {
    return "       fwmedia render SOURCE OUTPUT START END --gif|--webp [--fps N] [--width W] [--no-loop]\n"
           "         [--dither none|bayer|diffusion] [--palette clip|scene] (GIF) [--quality Q] (WebP)\n"
           "         (animations without sound: 5..30 frames per second, default 15; W pixels wide, default 480,\n"
           "         the height by the picture's shape; the GIF's palette made from the clip's own frames)\n"
           "       --audio-track N: the sound from the movie's audio track N (from 0) instead of the first\n"
           "       fwmedia render SOURCE OUTPUT START END --av1 [--aac] [--crf N] [--preset 0..13]\n"
           "         (AV1 by SVT-AV1: in WebM with Opus sound when OUTPUT ends in .webm, else in MP4 with Opus,\n"
           "         or AAC with --aac; CRF 0..63, default 35; preset 0 slowest .. 13 fastest, default 10)\n"
           "       --max-size SIZE (with --mp4, --webm or --av1): the file at most SIZE, and at least 90 % of it,\n"
           "         such as 8M or 2.5M (1 MB = 1,000,000 bytes); two passes; a clip that can not fit\n"
           "         at a watchable quality is refused before anything is encoded\n"
           "       --all-audio: a same-as-source copy keeps all the movie's audio tracks MP4 takes as they are\n"
           "         (the chosen one first); subtitles MP4 takes are kept in every copy, the others left out\n";
}
