/*
 * Maps each item of the Format list to the save dialog's filter, starting filter index, forced
 * extension and proposed first name, and picks AV1's container once the dialog returns.
 * ClipFileOfMode fills the record before the dialog opens, and Av1Ext replaces its extension
 * afterwards.
 */
#include "app/ClipModes.h"

bool ClipFileOfMode(int mode, TClipFile& out) {
    const QString mp4Filter = QStringLiteral("MP4 video|*.mp4");
    const QString wmName = QStringLiteral("New video.WMV");
    const QString wmFilter = QStringLiteral("AVI file|*.avi|Windows Media Format (WMV)|*.wmv");
    switch (mode) {
    // Both WMV modes share one filter string that lists AVI first, so index 2 preselects the WMV
    // entry.
    case kDefaultWmvMode:
    case kWmvMode:
        out = {TClipFormat::Wmv, wmFilter, 2, QStringLiteral("wmv"), wmName};
        return true;
    case kAviMode:
        // AVI uses the same two-entry filter as WMV, but starts on entry 1.
        out = {TClipFormat::Avi, wmFilter, 1, QStringLiteral("avi"), wmName};
        return true;
    case kMp4Mode:
        out = {TClipFormat::Mp4, mp4Filter, 1, QStringLiteral("mp4"), QStringLiteral("New video.MP4")};
        return true;
    case kWebMMode:
        out = {TClipFormat::WebM, QStringLiteral("WebM video|*.webm"), 1, QStringLiteral("webm"),
               QStringLiteral("New video.WEBM")};
        return true;
    case kCopyMode:
        out = {TClipFormat::Copy, mp4Filter, 1, QStringLiteral("mp4"), QStringLiteral("New video.MP4")};
        return true;
    case kGifMode:
        out = {TClipFormat::Gif, QStringLiteral("GIF animation|*.gif"), 1, QStringLiteral("gif"),
               QStringLiteral("New animation.GIF")};
        return true;
    case kWebPMode:
        out = {TClipFormat::WebP, QStringLiteral("WebP animation|*.webp"), 1, QStringLiteral("webp"),
               QStringLiteral("New animation.WEBP")};
        return true;
    case kAv1Mode:
        out = {TClipFormat::Av1, QStringLiteral("AV1 video in MP4|*.mp4|AV1 video in WebM|*.webm"), 1,
               QStringLiteral("mp4"), QStringLiteral("New video.MP4")};
        return true;
    // kImagesMode and any index outside the list land here and leave out untouched.
    default:
        return false;
    }
}

QString Av1Ext(const QString& chosenName, int filterIndex) {
    // The name wins over the filter: "a.webm" with index 1 gives webm, "a.mp4" with index 2 gives
    // mp4, and "a" with index 2 gives webm.
    const bool webm = chosenName.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive) ||
                      (filterIndex == 2 && !chosenName.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive));
    return webm ? QStringLiteral("webm") : QStringLiteral("mp4");
}
