// The conversion modes of the window's Format list (cbMode), and the file
// each writes: one table for Start, the queue and "Apply to other files".
#pragma once

#include "convert/RenderClip.h"

#include <QString>

// The items of the Format list, in order.
inline constexpr int kDefaultWmvMode = 0;
inline constexpr int kWmvMode = 1;
inline constexpr int kAviMode = 2;
inline constexpr int kImagesMode = 3;  // image captures: no clip file
inline constexpr int kMp4Mode = 4;
inline constexpr int kWebMMode = 5;
inline constexpr int kCopyMode = 6;    // the source's own pictures into MP4
inline constexpr int kGifMode = 7;     // animations without sound, for chats and forums
inline constexpr int kWebPMode = 8;
inline constexpr int kAv1Mode = 9;     // AV1 in MP4 or WebM, by the file's name

// The save dialog and the file of one conversion mode.
struct TClipFile {
    TClipFormat Format;
    QString Filter;
    int FilterIndex;
    QString Ext;        // forced on the chosen name
    QString FirstName;  // proposed when no output was named before
};

// The clip file of a mode; false for the image captures, which write no clip.
bool ClipFileOfMode(int mode, TClipFile& out);

// AV1 goes into WebM when the chosen name ends in .webm or the dialog's
// second filter (WebM) was taken, else into MP4: the mode's extension after
// the dialog.
QString Av1Ext(const QString& chosenName, int filterIndex);
