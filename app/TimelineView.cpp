/*
 * The timeline widget draws, under the track bar, a thumbnail strip, an audio waveform, key-frame
 * ticks, the marked range and the position line, over a frame range the user can zoom and scroll.
 * Its data comes from a background TTimelineJob started for each movie, whose events arrive as
 * queued signals through a TJobSignals relay. An event is accepted only while its relay belongs to
 * FBuild, so events from a replaced build are ignored. A stopped build is moved to FEnding and
 * deleted when its ended event arrives. FFirst, the first visible frame, and FZoom map frames to x
 * between Left() and Right(), which line up with the track bar's handle positions. TellFocus
 * reports the visible frames to the job after each scroll or zoom.
 */
#include "app/TimelineView.h"

#include "common/JobSignals.h"
#include "media/Timeline.h"
#include "media/TimelineJob.h"

#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kWaveHeight = 40;
constexpr int kTickHeight = 7;
constexpr int kGap = 2;
constexpr double kWheelZoom = 1.25;  // per notch
constexpr int kDragStart = 4;        // pixels before a press becomes a drag
}  // namespace

// A job with the relay it reports through; the relay outlive the job.
struct TTimelineView::TBuild {
    std::unique_ptr<TJobSignals> Signals;
    std::unique_ptr<media::TTimelineJob> Job;
    // Job is reset first so the job is gone before the relay it reports through is destroyed.
    ~TBuild() { Job.reset(); }  // waits only for a job already told to stop
};

TTimelineView::TTimelineView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tlView"));
    // Click focus lets the +/- keys zoom once the timeline has been clicked.
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(false);
    setToolTip(tr("Timeline: Ctrl+wheel or +/- zooms, the wheel or dragging moves along, a click goes there"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Relayout();
}

// Cancels the live job and all ending ones; the unique_ptr members then destroy them.
TTimelineView::~TTimelineView() {
    if (FBuild) FBuild->Job->Cancel();
    for (auto& b : FEnding) b->Job->Cancel();
}

void TTimelineView::SetTrackBar(QSlider* bar) {
    FTrackBar = bar;
    update();
}

QSize TTimelineView::sizeHint() const {
    // The height is the sum of the visible parts: ticks alone give kTickHeight + kGap = 9, adding
    // the waveform gives 9 + 42 = 51, and the strip adds kThumbHeight + kGap.
    int h = kTickHeight + kGap;
    if (FStripShown) h += media::kThumbHeight + kGap;
    if (FWaveShown) h += kWaveHeight + kGap;
    return {200, h};
}

void TTimelineView::Relayout() {
    // The height is fixed, so it changes only here, when parts are shown or hidden.
    setFixedHeight(sizeHint().height());
    updateGeometry();
    update();
}

// ---- the movie and its build ---------------------------------------------

void TTimelineView::OpenMovie(const QString& path, qint64 frameCount, double rate, const QString& cacheFolder) {
    // The old build is stopped and its data cleared before the new path is stored.
    StopBuild();
    FPath = path;
    FCacheFolder = cacheFolder;
    // A negative frame count is stored as 0, which makes paintEvent draw only the background.
    FFrameCount = std::max<qint64>(0, frameCount);
    FRate = rate;
    FZoom = 1;
    FFirst = 0;
    FPosition = FSelStart = FSelEnd = 0;
    StartBuild();
    update();
}

void TTimelineView::CloseMovie() {
    StopBuild();
    FPath.clear();
    FFrameCount = 0;
    update();
}

// Cancelled builds are kept in FEnding, not deleted here, because their relay must outlive the
// job.
void TTimelineView::StopBuild() {
    if (FBuild) {
        FBuild->Job->Cancel();
        // Deleted once its end has come (the relay must outlive the job).
        FEnding.push_back(std::move(FBuild));
    }
    // All of the old build's data is dropped, so nothing of the previous movie is drawn while the
    // new build plans.
    FKeys.clear();
    FThumbFrames.clear();
    FThumbs.clear();
    FExact.clear();
    FWaveGrowing = {};
    FWaveWhole.reset();
    FHasSound = false;
    FComplete = false;
    FWaveCols = {};
    FThumbWidth = FThumbHeight = 0;
}

void TTimelineView::StartBuild() {
    // No build is started without a path or when both the strip and the waveform are hidden.
    if (FPath.isEmpty() || (!FStripShown && !FWaveShown)) return;
    auto build = std::make_unique<TBuild>();
    build->Signals = std::make_unique<TJobSignals>();
    TJobSignals* relay = build->Signals.get();
    connect(relay, &TJobSignals::plan, this, [this, relay] {
        // Each handler checks that its relay is still FBuild's, so queued events from a cancelled
        // build do nothing.
        if (FBuild && FBuild->Signals.get() == relay) TakePlan();
    }, Qt::QueuedConnection);
    connect(relay, &TJobSignals::picture, this, [this, relay](qint64 frame) {
        if (FBuild && FBuild->Signals.get() == relay) TakePicture(frame);
    }, Qt::QueuedConnection);
    connect(relay, &TJobSignals::progress, this, [this, relay] {
        if (FBuild && FBuild->Signals.get() == relay) TakeProgress();
    }, Qt::QueuedConnection);
    connect(relay, &TJobSignals::ended, this, [this, relay] {
        // A build that ended on its own (a movie it could not read) or after a cancel goes now.
        auto gone = [relay](const std::unique_ptr<TBuild>& b) { return b->Signals.get() == relay; };
        // The ending build is found by its relay and deleted. If the live build itself ended, it
        // is dropped and Changed is emitted.
        FEnding.erase(std::remove_if(FEnding.begin(), FEnding.end(), gone), FEnding.end());
        if (FBuild && gone(FBuild)) {
            FBuild.reset();
            emit Changed();
        }
    }, Qt::QueuedConnection);
    media::TTimelineSpec spec;
    // encodeName gives the file name in the local 8-bit encoding the media code is passed.
    spec.Path = QFile::encodeName(FPath).toStdString();
    spec.CacheFolder = QFile::encodeName(FCacheFolder).toStdString();
    spec.Thumbs = FStripShown;
    spec.Wave = FWaveShown;
    build->Job = media::TTimelineJob::Start(spec, relay->Events());
    FBuild = std::move(build);
    // FFrameCount may still be 0 here, in which case TellFocus returns until TakePlan supplies a
    // frame count.
    TellFocus();
}

bool TTimelineView::BuiltFromCache() const { return FBuild && FBuild->Job->Info().FromCache; }

void TTimelineView::TakePlan() {
    const media::TTimelineJob::TInfo info = FBuild->Job->Info();
    FKeys.assign(info.KeyFrames.begin(), info.KeyFrames.end());
    FThumbFrames.assign(info.ThumbFrames.begin(), info.ThumbFrames.end());
    FThumbWidth = info.ThumbWidth;
    FThumbHeight = info.ThumbHeight;
    // The job's frame count is used only when OpenMovie was given none.
    if (info.FrameCount > 0 && FFrameCount <= 0) FFrameCount = info.FrameCount;
    // A plan that is already complete (from the cache) is taken in full right away.
    if (info.Complete) TakeProgress();  // from the cache: everything is there
    TellFocus();
    update();
    emit Changed();
}

void TTimelineView::TakePicture(qint64 frame) {
    // Exact thumbnails and key-frame thumbnails are stored in separate maps keyed by frame, so a
    // frame can have both.
    if (auto exact = FBuild->Job->SharedExactThumb(frame)) FExact[frame] = std::move(exact);
    if (auto key = FBuild->Job->SharedThumb(frame)) FThumbs[frame] = std::move(key);
    update();
    emit Changed();
}

void TTimelineView::TakeProgress() {
    const media::TTimelineJob::TInfo info = FBuild->Job->Info();
    FHasSound = info.HasSound;
    // Once the whole wave is available it replaces the growing one for good. Until then only the
    // buckets past the current size are appended, and room is reserved for the full duration in
    // seconds (frames / rate).
    if (!FWaveWhole) {
        if (auto whole = FBuild->Job->WholeWave()) {
            FWaveWhole = std::move(whole);
            FWaveGrowing = {};
        } else {
            FBuild->Job->WaveSince(FWaveGrowing.Peak.size(), FWaveGrowing);
            media::ReserveWave(FWaveGrowing, FRate > 0 ? double(FFrameCount) / FRate : 0);
        }
    }
    if (info.Complete && !FComplete) {
        // Every thumbnail there is (from the cache they come all at once):
        // shared, so taking them all costs no copy of a pixel.
        FThumbs = FBuild->Job->SharedThumbs();
        FComplete = true;
    }
    update();
    emit Changed();
}

void TTimelineView::TellFocus() {
    if (!FBuild || FFrameCount <= 0) return;
    // The focus covers the visible frames rounded outward; exact thumbnails are asked for only at
    // the closest zoom with the strip shown.
    const auto first = qint64(std::floor(FFirst));
    const auto last = qint64(std::ceil(FFirst + VisibleFrames()));
    FBuild->Job->Focus(first, last, FStripShown && ExactZoom());
}

void TTimelineView::SetFilmstripShown(bool shown) {
    if (shown == FStripShown) return;
    FStripShown = shown;
    Relayout();
    // Whether the job makes thumbnails and the wave is fixed in its spec, so the build is
    // restarted for the new choice.
    if (!FPath.isEmpty()) {
        StopBuild();
        StartBuild();
    }
}

void TTimelineView::SetWaveformShown(bool shown) {
    if (shown == FWaveShown) return;
    FWaveShown = shown;
    Relayout();
    if (!FPath.isEmpty()) {
        StopBuild();
        StartBuild();
    }
}

// Stacking only changes how the wave is drawn, so no rebuild is needed.
void TTimelineView::SetWaveformStacked(bool stacked) {
    if (stacked == FWaveStacked) return;
    FWaveStacked = stacked;
    update();
}

void TTimelineView::SetPosition(int frame) {
    if (frame == FPosition) return;
    FPosition = frame;
    // A position that leaves a zoomed view brings the view along.
    if (FZoom > 1 && (frame < FFirst || frame > FFirst + VisibleFrames())) {
        FFirst = frame - VisibleFrames() / 2;
        Clamp();
        TellFocus();
    }
    update();
}

void TTimelineView::SetSelection(int selStart, int selEnd) {
    FSelStart = selStart;
    FSelEnd = selEnd;
    update();
}

// ---- the scale -------------------------------------------------------------

// The track bar's positions 0 and its maximum lie under these x (the handle's
// centre at either end of the groove), so the widest view matches the bar.
int TTimelineView::Left() const {
    // The x of the handle's centre at the minimum, mapped from the track bar into this widget;
    // without a visible bar, 2 pixels are used.
    if (FTrackBar && FTrackBar->isVisible()) {
        QStyleOptionSlider opt;
        opt.initFrom(FTrackBar);
        opt.orientation = FTrackBar->orientation();
        opt.minimum = FTrackBar->minimum();
        opt.maximum = FTrackBar->maximum();
        const QRect groove = FTrackBar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, FTrackBar);
        const QRect handle = FTrackBar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, FTrackBar);
        return mapFromGlobal(FTrackBar->mapToGlobal(QPoint(groove.x() + handle.width() / 2, 0))).x();
    }
    return 2;
}

int TTimelineView::Right() const {
    if (FTrackBar && FTrackBar->isVisible()) {
        QStyleOptionSlider opt;
        opt.initFrom(FTrackBar);
        opt.orientation = FTrackBar->orientation();
        const QRect groove = FTrackBar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, FTrackBar);
        const QRect handle = FTrackBar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, FTrackBar);
        // The handle's centre at the maximum: groove start plus half a handle, plus the groove
        // width minus one handle width.
        const int x = groove.x() + handle.width() / 2 + groove.width() - handle.width();
        // At least Left() + 1, so the span between the two ends is never zero.
        return std::max(Left() + 1, mapFromGlobal(FTrackBar->mapToGlobal(QPoint(x, 0))).x());
    }
    return std::max(3, width() - 3);
}

// Gives 1 when there are no frames, so the divisions in the mapping never divide by zero.
double TTimelineView::VisibleFrames() const { return FFrameCount > 0 ? double(FFrameCount) / FZoom : 1; }

// Closest: each frame as wide as a thumbnail.
double TTimelineView::MaxZoom() const {
    const double span = std::max(1, Right() - Left());
    const int tw = FThumbWidth > 0 ? FThumbWidth : media::kThumbHeight * 16 / 9;
    return std::max(1.0, double(tw) * double(std::max<qint64>(1, FFrameCount)) / span);
}

// The small tolerance lets a zoom clamped to MaxZoom still count as exact despite floating-point
// rounding.
bool TTimelineView::ExactZoom() const { return FZoom >= MaxZoom() * 0.999; }

double TTimelineView::FrameAtX(double x) const {
    const double span = std::max(1, Right() - Left());
    // For example, with FFirst 100, 250 visible frames and a 500-pixel span, x = Left() + 200 maps
    // to frame 200.
    return FFirst + (x - Left()) * VisibleFrames() / span;
}

double TTimelineView::XOfFrame(double frame) const {
    const double span = std::max(1, Right() - Left());
    return Left() + (frame - FFirst) * span / VisibleFrames();
}

void TTimelineView::Clamp() {
    // The zoom is clamped first because VisibleFrames, and so the limit on FFirst, depends on it.
    FZoom = std::clamp(FZoom, 1.0, MaxZoom());
    FFirst = std::clamp(FFirst, 0.0, std::max(0.0, double(FFrameCount) - VisibleFrames()));
}

void TTimelineView::ZoomAround(int x, double factor) {
    if (FFrameCount <= 0) return;
    // The frame under x is kept under x: FFirst is solved from it after the zoom changes.
    const double anchor = FrameAtX(x);
    FZoom *= factor;
    FZoom = std::clamp(FZoom, 1.0, MaxZoom());
    const double span = std::max(1, Right() - Left());
    FFirst = anchor - (x - Left()) * VisibleFrames() / span;
    Clamp();
    TellFocus();
    update();
}

// ---- drawing ---------------------------------------------------------------

QRect TTimelineView::StripRect() const {
    // A hidden strip has height 0, so its bottom() is kGap - 1 and the wave starts at kGap.
    return FStripShown ? QRect(0, kGap, width(), media::kThumbHeight) : QRect(0, kGap, width(), 0);
}

QRect TTimelineView::WaveRect() const {
    const int top = StripRect().bottom() + 1 + (FStripShown ? kGap : 0);
    return QRect(0, top, width(), FWaveShown ? kWaveHeight : 0);
}

QRect TTimelineView::TickRect() const {
    const int top = WaveRect().bottom() + 1 + (FWaveShown ? kGap : 0);
    return QRect(0, top, width(), kTickHeight);
}

namespace {
// The thumbnail's own pixels, wrapped, not copied.
void DrawThumb(QPainter& p, QPoint at, const media::TRgbPicture& t) {
    if (t.Empty()) return;
    // The QImage wraps the RGB buffer with a stride of 3 bytes per pixel and is used only during
    // drawImage.
    const QImage img(t.Rgb.data(), t.Width, t.Height, t.Width * 3, QImage::Format_RGB888);
    p.drawImage(at, img);
}
}  // namespace

// Results are cached by pixel span, lane count, time span and bucket count; any change resets
// every lane, and each lane is computed only when first drawn.
const std::vector<media::TWaveColumn>& TTimelineView::WaveColumnsInView(int left, int right, int lane,
                                                                      int lanes) const {
    const double from = FrameAtX(left) / FRate, to = FrameAtX(right + 1) / FRate;
    TWaveCache& c = FWaveCols;
    if (c.Left != left || c.Right != right || c.Lanes != lanes || c.From != from || c.To != to ||
        c.Buckets != Wave().Peak.size()) {
        c = {left, right, lanes, from, to, Wave().Peak.size(), {}};
        c.Columns.resize(size_t(lanes));
    }
    std::vector<media::TWaveColumn>& cols = c.Columns[size_t(lane)];
    // -1 asks for the channels mixed into one column set; in stacked mode each lane gets its own
    // channel.
    if (cols.empty()) cols = media::WaveColumns(Wave(), from, to, right - left + 1, lanes > 1 ? lane : -1);
    return cols;
}

// Separate lanes are used only when stacking is on and there is more than one channel.
int TTimelineView::WaveLanes() const { return FWaveStacked && Wave().Channels > 1 ? Wave().Channels : 1; }

QRect TTimelineView::WaveLaneRect(int lane) const {
    const QRect wave = WaveRect();
    const int lanes = WaveLanes();
    // For example, a 40-pixel wave with 2 lanes gives lane 0 rows 0 to 19 (20 minus the 1-pixel
    // separator, so 19) and lane 1 rows 20 to 39.
    const int top = wave.top() + wave.height() * lane / lanes, bottom = wave.top() + wave.height() * (lane + 1) / lanes;
    // A pixel between lanes, when there are several.
    return QRect(wave.left(), top, wave.width(), bottom - top - (lanes > 1 && lane + 1 < lanes ? 1 : 0));
}

void TTimelineView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(30, 30, 30));
    if (FFrameCount <= 0) return;
    const int left = Left(), right = Right();
    // Drawing is clipped to the track bar's span, so thumbnails and the position line do not spill
    // past the scale's ends.
    p.setClipRect(QRect(left, 0, right - left + 1, height()));
    const double first = FFirst, last = FFirst + VisibleFrames();

    if (FStripShown && FThumbWidth > 0) {
        const QRect strip = StripRect();
        if (ExactZoom()) {
            // One thumbnail per frame: the exact one, else the key frame's until it comes.
            for (qint64 f = std::max<qint64>(0, qint64(first)); f <= qint64(last) && f < FFrameCount; ++f) {
                const int x = int(std::lround(XOfFrame(double(f))));
                auto it = FExact.find(f);
                const media::TRgbPicture* img = it != FExact.end() && !it->second->Empty() ? it->second.get() : nullptr;
                if (!img && !FThumbs.empty()) {
                    auto k = FThumbs.upper_bound(f);
                    if (k != FThumbs.begin()) img = std::prev(k)->second.get();
                }
                if (img) DrawThumb(p, QPoint(x, strip.top()), *img);
            }
        } else if (!FThumbs.empty()) {
            // Slots of the thumbnail width from frame 0 on; each shows the
            // nearest thumbnail at or before the frame at its left edge.
            const double x0 = XOfFrame(0);
            // firstSlot can be negative when frame 0 lies right of Left(); slots start at 0 in
            // that case.
            const int firstSlot = int(std::floor((left - x0) / FThumbWidth));
            for (int s = std::max(0, firstSlot);; ++s) {
                const double x = x0 + double(s) * FThumbWidth;
                if (x > right) break;
                const double frame = FrameAtX(x);
                if (frame >= double(FFrameCount)) break;
                auto k = FThumbs.upper_bound(qint64(std::floor(frame)));
                // For a frame before the first thumbnail, the first thumbnail is shown; FThumbs is
                // known to be non-empty here.
                const auto& img = k == FThumbs.begin() ? k->second : std::prev(k)->second;
                DrawThumb(p, QPoint(int(std::lround(x)), strip.top()), *img);
            }
        }
    }

    if (FWaveShown && !Wave().Empty() && FRate > 0) {
        const int columns = right - left + 1;
        const int lanes = WaveLanes();
        for (int lane = 0; lane < lanes; ++lane) {
            const QRect wave = WaveLaneRect(lane);
            if (lane > 0) p.fillRect(QRect(left, wave.top() - 1, columns, 1), QColor(45, 45, 45));
            const auto& cols = WaveColumnsInView(left, right, lane, lanes);
            const int mid = wave.top() + wave.height() / 2, half = std::max(1, wave.height() / 2);
            for (int i = 0; i < columns; ++i) {
                // Peak and RMS, scaled to half the lane height and capped at it, are drawn
                // centred, with RMS over peak.
                const int peak = std::min(half, int(std::lround(cols[size_t(i)].Peak * half)));
                const int rms = std::min(half, int(std::lround(cols[size_t(i)].Rms * half)));
                if (peak > 0) {
                    p.setPen(QColor(90, 200, 250));
                    // The lower end is capped at the lane's bottom because rounding can push mid +
                    // peak past it.
                    p.drawLine(left + i, mid - peak, left + i, std::min(wave.bottom(), mid + peak));
                }
                if (rms > 0) {
                    p.setPen(QColor(40, 150, 230));
                    p.drawLine(left + i, mid - rms, left + i, std::min(wave.bottom(), mid + rms));
                }
            }
        }
    }

    // Key frame ticks.
    const QRect ticks = TickRect();
    p.setPen(QColor(230, 200, 60));
    // lower_bound requires FKeys in ascending order; only the ticks inside the visible frames are
    // drawn.
    for (auto it = std::lower_bound(FKeys.begin(), FKeys.end(), qint64(first)); it != FKeys.end() && *it <= last; ++it) {
        const int x = int(std::lround(XOfFrame(double(*it))));
        p.drawLine(x, ticks.top(), x, ticks.bottom());
    }

    // The marked range over everything, and the position.
    const int lo = std::min(FSelStart, FSelEnd), hi = std::max(FSelStart, FSelEnd);
    if (hi > lo) {
        QColor band = palette().color(QPalette::Highlight);
        band.setAlpha(60);
        const int x0 = int(std::lround(XOfFrame(lo))), x1 = int(std::lround(XOfFrame(hi)));
        p.fillRect(QRect(QPoint(x0, 0), QPoint(x1, height() - 1)), band);
        p.setPen(palette().color(QPalette::Highlight));
        p.drawLine(x0, 0, x0, height() - 1);
        p.drawLine(x1, 0, x1, height() - 1);
    }
    p.setPen(QPen(QColor(255, 60, 60), 2));
    const int px = int(std::lround(XOfFrame(FPosition)));
    p.drawLine(px, 0, px, height() - 1);
}

// ---- input -----------------------------------------------------------------

void TTimelineView::wheelEvent(QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    const int x = int(event->position().x());
    if (event->modifiers() & Qt::ControlModifier) {
        // One standard notch is 120 units: up multiplies the zoom by 1.25 and down divides by it.
        ZoomAround(x, std::pow(kWheelZoom, angle.y() / 120.0));
    } else {
        // Along the movie: a notch moves a tenth of the view.
        const int delta = angle.x() != 0 ? angle.x() : angle.y();
        // For example, with 400 visible frames one notch moves 40 frames; a positive delta moves
        // the view toward the start.
        FFirst -= delta / 120.0 * VisibleFrames() / 10;
        Clamp();
        TellFocus();
        update();
    }
    event->accept();
}

void TTimelineView::keyPressEvent(QKeyEvent* event) {
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    // Zooms around the mouse when it is over the widget, otherwise around the position line.
    const int x = rect().contains(mouse) ? mouse.x() : int(std::lround(XOfFrame(FPosition)));
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomAround(x, 2);
        break;
    case Qt::Key_Minus:
        ZoomAround(x, 0.5);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TTimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    FPressed = true;
    FDragging = false;
    FPressAt = event->position().toPoint();
    FPressFirst = FFirst;
}

void TTimelineView::mouseMoveEvent(QMouseEvent* event) {
    if (!FPressed) return;
    const int dx = event->position().toPoint().x() - FPressAt.x();
    // Movements under 4 pixels keep the press a click; once dragging starts, it stays a drag until
    // release.
    if (!FDragging && std::abs(dx) < kDragStart) return;
    FDragging = true;
    const double span = std::max(1, Right() - Left());
    // The offset is measured from the press-time FFirst, so the frame under the press stays under
    // the mouse.
    FFirst = FPressFirst - dx * VisibleFrames() / span;
    Clamp();
    TellFocus();
    update();
}

void TTimelineView::mouseReleaseEvent(QMouseEvent* event) {
    if (!FPressed || event->button() != Qt::LeftButton) return;
    FPressed = false;
    if (FDragging || FFrameCount <= 0) return;
    // A click goes to the frame under it (at the closest zoom, the thumbnail's frame).
    const double f = FrameAtX(event->position().x());
    // At exact zoom, floor picks the thumbnail whose slot contains x; otherwise the nearest frame
    // is chosen.
    const qint64 frame = ExactZoom() ? qint64(std::floor(f)) : qint64(std::lround(f));
    // The frame is clamped to 0..count-1 before it is sent.
    emit PositionRequested(int(std::clamp<qint64>(frame, 0, std::max<qint64>(0, FFrameCount - 1))));
}

void TTimelineView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Left() and Right() may have moved, which changes the span and MaxZoom, so the view is
    // clamped again.
    Clamp();
    TellFocus();
}
