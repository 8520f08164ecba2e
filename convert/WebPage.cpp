// The web page of the output settings: the MP4 (H.264), WebM (VP9) and AV1
// (SVT-AV1) clips' choices, the lists they offer and their checks.
#include "convert/VideoSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kPresetCount = 6;    // rows 0..5 of FrameSizePresets carry a size
QGroupBox* Group(const QString& caption, QWidget* parent) { return new QGroupBox(caption, parent); }
}  // namespace

// ---------------------------------------------------------------- web choices

TWebSettings DefaultWebSettings(TWebCodec codec) {
    // Three-way choice on the codec: any value other than Mp4 and WebM takes the AV1 defaults.
    return codec == TWebCodec::Mp4 ? DefaultMp4Settings() : codec == TWebCodec::WebM ? DefaultWebMSettings() : DefaultAv1Settings();
}

const std::vector<TWebFrameSize>& WebFrameSizes() {
    // Built once, on the first call. Its order fixes the meaning of FrameSizeIndex: index 0 is
    // "Same as source", the last is "Custom", and the presets sit in between.
    static const std::vector<TWebFrameSize> sizes = [] {
        std::vector<TWebFrameSize> list{{QStringLiteral("Same as source"), 0, 0}};
        // Row 0 is the AVI page's custom item and the last row is empty; the
        // rows between carry a size.
        for (int row = 1; row < kPresetCount; ++row) {
            // The loop reads rows 1 to kPresetCount - 1 only.
            const TFrameSizePreset& preset = FrameSizePresets[row];
            // A row with an odd side is skipped, so a list index need not equal its
            // FrameSizePresets row: one odd row moves every later item down by one. simplified()
            // trims the item text's blanks.
            if (preset.Width > 0 && preset.Height > 0 && preset.Width % 2 == 0 && preset.Height % 2 == 0)
                list.push_back({QString::fromLatin1(preset.Text).simplified(), preset.Width, preset.Height});
        }
        list.push_back({QStringLiteral("Custom"), 0, 0});
        return list;
    }();
    return sizes;
}

// With k even presets the list has k + 2 items, so Custom is index k + 1.
int WebCustomSizeIndex() { return static_cast<int>(WebFrameSizes().size()) - 1; }

bool WebCustomSizeValid(int width, int height) {
    // For example 1920 x 1080 passes, while 0, 721 or 8194 on either side fails.
    const auto side = [](int v) { return v > 0 && v <= kWebMaxSide && v % 2 == 0; };
    return side(width) && side(height);
}

// Any codec but Mp4 gets 63.
int WebMaxCrf(TWebCodec codec) { return codec == TWebCodec::Mp4 ? 51 : 63; }

// Value is what is stored and compared; Text is only what the combo box shows.
std::vector<TWebPreset> WebPresets(TWebCodec codec) {
    if (codec == TWebCodec::Mp4) {
        return {{"ultrafast", "ultrafast (fastest, largest file)"},
                {"superfast", "superfast"},
                {"veryfast", "veryfast"},
                {"faster", "faster"},
                {"fast", "fast"},
                {"medium", "medium"},
                {"slow", "slow"},
                {"slower", "slower"},
                {"veryslow", "veryslow (smallest file, slowest)"}};
    }
    std::vector<TWebPreset> presets;
    // AV1 offers nine entries, 4 to 12, and VP9 (the remaining case) offers nine, 0 to 8. Both
    // store the bare digit string as Value and add a label only at the two ends.
    if (codec == TWebCodec::Av1) {
        // SVT-AV1's presets from 4 on: the slower ones take many times as long for little.
        for (int speed = 4; speed <= 12; ++speed) {
            QString text = QString::number(speed);
            if (speed == 4)
                text += QStringLiteral(" (best, slowest)");
            else if (speed == 12)
                text += QStringLiteral(" (fastest)");
            presets.push_back({QString::number(speed), text});
        }
        return presets;
    }
    for (int speed = 0; speed <= 8; ++speed) {
        QString text = QString::number(speed);
        if (speed == 0)
            text += QStringLiteral(" (best, slowest)");
        else if (speed == 8)
            text += QStringLiteral(" (fastest)");
        presets.push_back({QString::number(speed), text});
    }
    return presets;
}

const std::vector<int>& WebAudioRates() {
    // These same ints become the combo box's item data, so findData in SetWebSettings and
    // currentData in WebSettings work on exactly these values.
    static const std::vector<int> rates{64, 96, 128, 160, 192, 256};
    return rates;
}

TWebSettings CheckedWebSettings(const TWebSettings& settings, TWebCodec codec) {
    // Each field below is checked on its own, and only a failing field takes its default, so a
    // stored preset survives a bad CRF.
    const TWebSettings defaults = DefaultWebSettings(codec);
    TWebSettings checked = settings;

    const auto& sizes = WebFrameSizes();
    const int custom = WebCustomSizeIndex();
    // An index off the list, or Custom with an unusable size, resets index, width and height
    // together, so a custom index never comes back with a bad size.
    if (checked.FrameSizeIndex < 0 || checked.FrameSizeIndex > custom ||
        (checked.FrameSizeIndex == custom && !WebCustomSizeValid(checked.Width, checked.Height))) {
        checked.FrameSizeIndex = defaults.FrameSizeIndex;
        checked.Width = defaults.Width;
        checked.Height = defaults.Height;
    } else if (checked.FrameSizeIndex != custom) {
        checked.Width = sizes[static_cast<size_t>(checked.FrameSizeIndex)].Width;
        checked.Height = sizes[static_cast<size_t>(checked.FrameSizeIndex)].Height;
    }

    // The range depends on the codec: CRF 60 is reset for MP4 (max 51) but kept for WebM or AV1
    // (max 63).
    if (checked.Crf < 0 || checked.Crf > WebMaxCrf(codec))
        checked.Crf = defaults.Crf;

    // Compares Value, not Text: "veryfast" is known for MP4 but is replaced by the default for
    // WebM.
    bool presetKnown = false;
    for (const TWebPreset& preset : WebPresets(codec))
        presetKnown = presetKnown || preset.Value == checked.Preset;
    if (!presetKnown)
        checked.Preset = defaults.Preset;

    const auto& rates = WebAudioRates();
    if (std::find(rates.begin(), rates.end(), checked.AudioKbps) == rates.end())
        checked.AudioKbps = defaults.AudioKbps;
    // Written as a negation so that a NaN, whose comparisons are all false, also fails. A failing
    // limit becomes 0, meaning no limit, rather than the codec default.
    if (!(checked.MaxSizeMB >= 0 && checked.MaxSizeMB <= kWebMaxSizeMB))
        checked.MaxSizeMB = 0;
    // Only AV1 can go into WebM or carry AAC sound, so both flags are cleared for the other
    // codecs.
    if (codec != TWebCodec::Av1)
        checked.InWebM = checked.AacSound = false;
    return checked;
}

QWidget* TVideoSetDlg::MakeWebPage() {
    // The widgets are parented to their groups and the groups to the page, so the page owns
    // everything built here.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("Web"));

    // Video settings: frame size with the custom boxes, quality, speed.
    auto* video = Group(QStringLiteral("Video settings"), page);
    auto* frame = Group(QStringLiteral("Frame size"), video);
    cbWebSize = new QComboBox(frame);
    cbWebSize->setObjectName(QStringLiteral("cbWebSize"));
    for (const TWebFrameSize& size : WebFrameSizes())
        cbWebSize->addItem(size.Text);
    auto* widthLabel = new QLabel(QStringLiteral(" Width:"), frame);
    auto* heightLabel = new QLabel(QStringLiteral("Height:"), frame);
    // The boxes stay disabled until Custom is chosen. Step 2 keeps the arrows on even values from
    // an even start, but typed values and 0 can still be invalid, which WebPageAcceptable catches
    // on OK.
    const auto sideBox = [frame](const char* name, int value) {
        auto* box = new QSpinBox(frame);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0, kWebMaxSide);
        box->setSingleStep(2);
        box->setValue(value);
        box->setEnabled(false);
        return box;
    };
    seWebWidth = sideBox("seWebWidth", 320);
    seWebHeight = sideBox("seWebHeight", 240);
    auto* note = new QLabel(QStringLiteral("The picture keeps its shape; width and height are even numbers."), frame);
    note->setWordWrap(true);
    auto* frameGrid = new QGridLayout(frame);
    frameGrid->addWidget(cbWebSize, 0, 0, 1, 4);
    frameGrid->addWidget(widthLabel, 1, 0);
    frameGrid->addWidget(seWebWidth, 1, 1);
    frameGrid->addWidget(heightLabel, 1, 2);
    frameGrid->addWidget(seWebHeight, 1, 3);
    frameGrid->addWidget(note, 2, 0, 1, 4);

    auto* quality = Group(QStringLiteral("Quality and speed"), video);
    lbWebCrf = new QLabel(quality);
    lbWebCrf->setObjectName(QStringLiteral("lbWebCrf"));
    seWebCrf = new QSpinBox(quality);
    seWebCrf->setObjectName(QStringLiteral("seWebCrf"));
    auto* presetLabel = new QLabel(QStringLiteral("Speed preset:"), quality);
    cbWebPreset = new QComboBox(quality);
    cbWebPreset->setObjectName(QStringLiteral("cbWebPreset"));
    auto* qualityGrid = new QGridLayout(quality);
    qualityGrid->addWidget(lbWebCrf, 0, 0);
    qualityGrid->addWidget(seWebCrf, 0, 1);
    qualityGrid->addWidget(presetLabel, 1, 0);
    qualityGrid->addWidget(cbWebPreset, 1, 1);

    auto* videoColumn = new QVBoxLayout(video);
    videoColumn->addWidget(frame);
    videoColumn->addWidget(quality);

    // Audio settings: the track switch and its bit rate.
    auto* audio = Group(QStringLiteral("Audio settings"), page);
    cbWebAudio = new QCheckBox(QStringLiteral("Include audio track"), audio);
    cbWebAudio->setObjectName(QStringLiteral("cbWebAudio"));
    cbWebAudio->setChecked(true);
    auto* rateLabel = new QLabel(QStringLiteral("Audio bit rate:"), audio);
    cbWebAudioRate = new QComboBox(audio);
    cbWebAudioRate->setObjectName(QStringLiteral("cbWebAudioRate"));
    for (int rate : WebAudioRates())
        cbWebAudioRate->addItem(QStringLiteral("%1 kb/s").arg(rate), rate);
    auto* audioGrid = new QGridLayout(audio);
    audioGrid->addWidget(cbWebAudio, 0, 0, 1, 2);
    audioGrid->addWidget(rateLabel, 1, 0);
    audioGrid->addWidget(cbWebAudioRate, 1, 1);

    cbWebAac = new QCheckBox(QStringLiteral("AAC sound instead of Opus (for older Apple devices; MP4 only)"), audio);
    cbWebAac->setObjectName(QStringLiteral("cbWebAac"));
    audioGrid->addWidget(cbWebAac, 2, 0, 1, 2);

    // "Limit file size to N MB": two passes at the bit rate that fits.
    auto* size = Group(QStringLiteral("File size"), page);
    auto* limitLabel = new QLabel(QStringLiteral("Limit file size to:"), size);
    cbWebSizeLimit = new QComboBox(size);
    cbWebSizeLimit->setObjectName(QStringLiteral("cbWebSizeLimit"));
    // The item data encodes the choice: 0.0 means no limit, a preset holds its MB, and -1.0 marks
    // Custom. WebSettings and the enable rule both test for data below 0.
    cbWebSizeLimit->addItem(QStringLiteral("No limit"), 0.0);
    for (int mb : kSizeLimitPresets)
        cbWebSizeLimit->addItem(QStringLiteral("%1 MB").arg(mb), double(mb));
    cbWebSizeLimit->addItem(QStringLiteral("Custom"), -1.0);
    seWebSizeLimit = new QDoubleSpinBox(size);
    seWebSizeLimit->setObjectName(QStringLiteral("seWebSizeLimit"));
    // The minimum of 0.1 keeps a custom limit from reading back as 0, which means no limit.
    seWebSizeLimit->setRange(0.1, kWebMaxSizeMB);
    seWebSizeLimit->setDecimals(1);
    seWebSizeLimit->setSuffix(QStringLiteral(" MB"));
    seWebSizeLimit->setValue(20);
    seWebSizeLimit->setEnabled(false);
    auto* sizeNote = new QLabel(QStringLiteral("1 MB is 1,000,000 bytes. The clip is encoded twice, at the quality that "
                                               "fits; a clip too long for the limit is refused before encoding."),
                                size);
    sizeNote->setWordWrap(true);
    auto* sizeGrid = new QGridLayout(size);
    sizeGrid->addWidget(limitLabel, 0, 0);
    sizeGrid->addWidget(cbWebSizeLimit, 0, 1);
    sizeGrid->addWidget(seWebSizeLimit, 0, 2);
    sizeGrid->addWidget(sizeNote, 1, 0, 1, 3);

    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->addWidget(video);
    pageColumn->addWidget(audio);
    pageColumn->addWidget(size);
    pageColumn->addStretch(1);

    // activated fires only on a user pick, not on setCurrentIndex, which is why SetWebSettings
    // calls cbWebSizeChange itself.
    connect(cbWebSize, &QComboBox::activated, this, [this] { cbWebSizeChange(); });
    // setChecked with an unchanged value emits no toggled, so SetWebSettings also sets the rate
    // box's enabled state directly.
    connect(cbWebAudio, &QCheckBox::toggled, cbWebAudioRate, &QWidget::setEnabled);
    // currentIndexChanged fires on programmatic changes as well, but only when the index actually
    // changes.
    connect(cbWebSizeLimit, &QComboBox::currentIndexChanged, this,
            [this] { seWebSizeLimit->setEnabled(cbWebSizeLimit->currentData().toDouble() < 0); });

    // Must come after every web control exists, since SetWebSettings touches all of them; it gives
    // the page MP4 values before it is first shown.
    SetWebSettings(TWebCodec::Mp4, DefaultMp4Settings());
    return page;
}

void TVideoSetDlg::SetWebSettings(TWebCodec codec, const TWebSettings& settings) {
    FWebCodec = codec;
    const TWebSettings s = CheckedWebSettings(settings, codec);

    // For a preset, cbWebSizeChange below fills the boxes. For "Same as source" the boxes keep
    // whatever they held.
    cbWebSize->setCurrentIndex(s.FrameSizeIndex);
    if (s.FrameSizeIndex == WebCustomSizeIndex()) {
        seWebWidth->setValue(s.Width);
        seWebHeight->setValue(s.Height);
    }
    cbWebSizeChange();

    const int maxCrf = WebMaxCrf(codec);
    lbWebCrf->setText(QStringLiteral("Quality (CRF 0..%1, lower is better):").arg(maxCrf));
    seWebCrf->setRange(0, maxCrf);
    seWebCrf->setValue(s.Crf);

    // The list is rebuilt because the presets differ per codec. The checked preset is always one
    // of them, so findData finds it.
    cbWebPreset->clear();
    for (const TWebPreset& preset : WebPresets(codec))
        cbWebPreset->addItem(preset.Text, preset.Value);
    cbWebPreset->setCurrentIndex(cbWebPreset->findData(s.Preset));

    cbWebAudio->setChecked(s.WithAudio);
    cbWebAudioRate->setCurrentIndex(cbWebAudioRate->findData(s.AudioKbps));
    cbWebAudioRate->setEnabled(s.WithAudio);

    // AAC is offered with AV1 in MP4 only: WebM takes Opus sound.
    cbWebAac->setVisible(codec == TWebCodec::Av1);
    // InWebM has no control of its own: it is kept in FWebInWebM and greys out the AAC box,
    // because WebM takes Opus only.
    cbWebAac->setChecked(s.AacSound && !s.InWebM);
    cbWebAac->setEnabled(!s.InWebM);
    FWebInWebM = s.InWebM;

    // A preset limit shows as its item, any other as "Custom" with its value.
    int limit = cbWebSizeLimit->findData(s.MaxSizeMB);
    if (limit < 0) {
        limit = cbWebSizeLimit->count() - 1;
        seWebSizeLimit->setValue(s.MaxSizeMB);
    }
    cbWebSizeLimit->setCurrentIndex(limit);
    // Set directly because the connected handler does not run when the index stays the same.
    seWebSizeLimit->setEnabled(cbWebSizeLimit->currentData().toDouble() < 0);
}

TWebSettings TVideoSetDlg::WebSettings() const {
    TWebSettings s;
    // No selection (-1) reads as index 0, "Same as source".
    s.FrameSizeIndex = std::max(0, cbWebSize->currentIndex());
    if (s.FrameSizeIndex == WebCustomSizeIndex()) {
        // Custom returns the boxes' values unchecked; WebPageAcceptable is what refuses a bad size
        // on OK.
        s.Width = seWebWidth->value();
        s.Height = seWebHeight->value();
    } else {
        s.Width = WebFrameSizes()[static_cast<size_t>(s.FrameSizeIndex)].Width;
        s.Height = WebFrameSizes()[static_cast<size_t>(s.FrameSizeIndex)].Height;
    }
    s.Crf = seWebCrf->value();
    s.Preset = cbWebPreset->currentData().toString();
    s.WithAudio = cbWebAudio->isChecked();
    s.AudioKbps = cbWebAudioRate->currentData().toInt();
    const double limit = cbWebSizeLimit->currentData().toDouble();
    // The Custom item's -1 data means the value comes from the spin box.
    s.MaxSizeMB = limit < 0 ? seWebSizeLimit->value() : limit;
    // Both flags come back false unless the codec is AV1, matching the rule in CheckedWebSettings.
    s.InWebM = FWebCodec == TWebCodec::Av1 && FWebInWebM;
    s.AacSound = FWebCodec == TWebCodec::Av1 && !s.InWebM && cbWebAac->isChecked();
    return s;
}

void TVideoSetDlg::cbWebSizeChange() {
    const int index = cbWebSize->currentIndex();
    const bool custom = index == WebCustomSizeIndex();
    // "Same as source" keeps the boxes as they are; a size fills them.
    if (index > 0 && !custom) {
        seWebWidth->setValue(WebFrameSizes()[static_cast<size_t>(index)].Width);
        seWebHeight->setValue(WebFrameSizes()[static_cast<size_t>(index)].Height);
    }
    seWebWidth->setEnabled(custom);
    seWebHeight->setEnabled(custom);
}

bool TVideoSetDlg::WebPageAcceptable() {
    // Anything but Custom is accepted at once, as is Custom with a usable size.
    if (cbWebSize->currentIndex() != WebCustomSizeIndex() ||
        WebCustomSizeValid(seWebWidth->value(), seWebHeight->value()))
        return true;
    // After the message, focus goes to the height box when the width alone would pass (tested
    // against height 2), otherwise to the width box.
    const int width = seWebWidth->value();
    const int height = seWebHeight->value();
    ShowMessage(QStringLiteral("The custom frame size %1 x %2 cannot be used.\n"
                               "Width and height must be even numbers from 2 to %3.")
                    .arg(width)
                    .arg(height)
                    .arg(kWebMaxSide));
    (WebCustomSizeValid(width, 2) ? seWebHeight : seWebWidth)->setFocus();
    return false;
}

