/*
 * Builds the modal dialog where the output compression is chosen: a stack of pages for AVI
 * compressors and frame size, Windows Media profiles, and a third page that MakeWebPage builds.
 * Execute refills every list before each modal run, and afterwards runs FormCloseQuery if closing
 * did not already. Each chosen compressor is kept as a bound filter object plus its name. The
 * filter is found through item data that indexes the enumerated compressor list, so names hidden
 * from a combo box never shift the binding. Handlers are connected to user selections only, so
 * code that selects an item calls them itself.
 */
#include "convert/VideoSettings.h"

#include "convert/EncoderSettingsDlg.h"
#include "convert/MyWMFBase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

// Seven rows: row 0 is the custom entry with 320 x 240 as its starting figures, rows 1..5 are
// fixed sizes, and the empty last row has no size; kPresetCount keeps the size handler off it. The
// leading blanks are shown as they stand in the list.
const TFrameSizePreset FrameSizePresets[7] = {
    {"  --<Custom>--", 320, 240},      {"  DV 720 x 576", 720, 576},     {"  large 640 x 480 ", 640, 480},
    {"  medium 320 x 240", 320, 240},  {"  small 240 x 180", 240, 180},  {"  tiny  180 x 120", 180, 120},
    {"", 0, 0},
};

// Eight PCM format rows, then an empty row that AudioFormatIndex maps to 0.
const char* const AudioFormatTexts[9] = {
    "44.100  16 bit stereo", "44.100 16 bit Mono", "44.100  8 bit stereo", "44.100 8 bit Mono",
    "22.050  16 bit stereo", "22.050 16 bit Mono", "22.050  8 bit stereo", "22.050 8 bit Mono",
    "",
};

namespace {

constexpr int kPresetCount = 6;    // rows 0..5 carry a size
constexpr int kPcmRowCount = 8;    // rows 0..7 of the audio format list are PCM formats

// The hourglass for the length of a scope, also when an error leaves it.
class TWaitCursor {
public:
    // Copying is deleted, so each override set here is restored exactly once.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

QGroupBox* Group(const QString& caption, QWidget* parent) {
    auto* box = new QGroupBox(caption, parent);
    return box;
}

}  // namespace

// ---------------------------------------------------------------- compressors

TCompressorList SystemCompressors(media::TCompressorCategory category) {
    // The enumerator is shared into Bind, so it stays alive as long as any copy of the list; Names
    // and Bind use the same index, entry i of the enumerator.
    auto devices = std::make_shared<media::TSysDevEnum>(category);
    TCompressorList list;
    for (int i = 0; i < devices->Count(); ++i)
        list.Names.push_back(QString::fromStdString(devices->FriendlyName(i)));
    list.Bind = [devices](int i) -> media::TCompressorFilterPtr {
        try {
            return devices->Bind(i);
        } catch (const std::exception&) {
            return nullptr;  // an entry that cannot be bound renders uncompressed
        }
    };
    return list;
}

bool VideoCompressorListed(const QString& name) {
    // Case-insensitive: names starting with WMV, and names containing the substring anywhere, such
    // as a "Decompressor", are left out of the video list.
    return !name.toUpper().startsWith(QLatin1String("WMV")) && !name.toLower().contains(QLatin1String("ecompress"));
}

bool AudioCompressorListed(const QString& name) {
    // Only a name that is exactly PCM, ignoring case and surrounding blanks, is left out; the list
    // adds its own uncompressed PCM row.
    return name.toUpper().trimmed() != QLatin1String("PCM");
}

// ---------------------------------------------------------------- creation

TVideoSetDlg::TVideoSetDlg(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("VideoSetDlg"));
    setWindowTitle(QStringLiteral("Select the output compression"));
    setModal(true);
    // FillLists asks this before listing profiles and lists none when it is empty or returns
    // false.
    WMAvailable = [] { return TWMFBase::WMAvailable(); };

    // The order of the pages fixes the indices SetPage and done() use: 0 AVI, 1 WMF, 2 the page
    // MakeWebPage builds.
    nbFormats = new QStackedWidget(this);
    nbFormats->setObjectName(QStringLiteral("nbFormats"));
    nbFormats->addWidget(MakeAviPage());
    nbFormats->addWidget(MakeWmfPage());
    nbFormats->addWidget(MakeWebPage());

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // OK goes through accept and so through done(Accepted), where the web page may keep the dialog
    // open; Cancel first records Cancelled so that FormCloseQuery keeps the audio compressor.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nbFormats);
    layout->addLayout(buttons);

    // FormCreate
    Cancelled = false;
}

TVideoSetDlg::~TVideoSetDlg() = default;  // the catalogue and the lists go with the dialog

QWidget* TVideoSetDlg::MakeAviPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("AVI"));

    // Video settings: compressor with "Set", frame size with the two boxes.
    auto* video = Group(QStringLiteral("Video settings"), page);
    auto* compression = Group(QStringLiteral("Video compression"), video);
    cbVidComp = new QComboBox(compression);
    cbVidComp->setObjectName(QStringLiteral("cbVidComp"));
    cbVidComp->setMinimumContentsLength(28);
    sbSetVideoCompress = new QPushButton(QStringLiteral("Set"), compression);
    sbSetVideoCompress->setObjectName(QStringLiteral("sbSetVideoCompress"));
    auto* compressionRow = new QHBoxLayout(compression);
    compressionRow->addWidget(cbVidComp, 1);
    compressionRow->addWidget(sbSetVideoCompress);

    auto* frame = Group(QStringLiteral("Frame size"), video);
    cbVideoSize = new QComboBox(frame);
    cbVideoSize->setObjectName(QStringLiteral("cbVideoSize"));
    // Every preset row is added, the empty last one too, so row numbers match FrameSizePresets
    // indices.
    for (const TFrameSizePreset& preset : FrameSizePresets)
        cbVideoSize->addItem(QString::fromLatin1(preset.Text));
    lbWidth = new QLabel(QStringLiteral(" Width:"), frame);
    lbHeight = new QLabel(QStringLiteral("Height:"), frame);
    // The boxes start with row 0's figures and stay disabled until the user picks the custom row.
    eProjWidth = new QLineEdit(QStringLiteral("320"), frame);
    eProjWidth->setObjectName(QStringLiteral("eProjWidth"));
    eProjWidth->setEnabled(false);
    eProjHeight = new QLineEdit(QStringLiteral("240"), frame);
    eProjHeight->setObjectName(QStringLiteral("eProjHeight"));
    eProjHeight->setEnabled(false);
    auto* frameGrid = new QGridLayout(frame);
    frameGrid->addWidget(cbVideoSize, 0, 0, 1, 4);
    frameGrid->addWidget(lbWidth, 1, 0);
    frameGrid->addWidget(eProjWidth, 1, 1);
    frameGrid->addWidget(lbHeight, 1, 2);
    frameGrid->addWidget(eProjHeight, 1, 3);

    auto* videoColumn = new QVBoxLayout(video);
    videoColumn->addWidget(compression);
    videoColumn->addWidget(frame);

    // Audio settings: compressor, PCM format and the audio track switch.
    auto* audio = Group(QStringLiteral("Audio settings"), page);
    auto* audioCompression = Group(QStringLiteral("Audio compression"), audio);
    cbAudComp = new QComboBox(audioCompression);
    cbAudComp->setObjectName(QStringLiteral("cbAudComp"));
    cbAudComp->setMinimumContentsLength(28);
    auto* audioCompressionRow = new QHBoxLayout(audioCompression);
    audioCompressionRow->addWidget(cbAudComp);

    auto* format = Group(QStringLiteral("Available audio format "), audio);
    cbAudFormat = new QComboBox(format);
    cbAudFormat->setObjectName(QStringLiteral("cbAudFormat"));
    // All nine texts go in, the empty last row too, so row numbers match AudioFormatTexts indices.
    for (const char* text : AudioFormatTexts)
        cbAudFormat->addItem(QString::fromLatin1(text));
    // Enabled only by cbAudCompClick on the uncompressed row, and FillLists calls that handler on
    // each showing.
    cbAudFormat->setEnabled(false);
    cbWithSound = new QCheckBox(QStringLiteral("Include audio track"), format);
    cbWithSound->setObjectName(QStringLiteral("cbWithSound"));
    // Ticked by default; FormCloseQuery drops the audio compressor when it is unticked.
    cbWithSound->setChecked(true);
    auto* formatColumn = new QVBoxLayout(format);
    formatColumn->addWidget(cbAudFormat);
    formatColumn->addWidget(cbWithSound);

    auto* audioColumn = new QVBoxLayout(audio);
    audioColumn->addWidget(audioCompression);
    audioColumn->addWidget(format);

    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->addWidget(video);
    pageColumn->addWidget(audio);
    pageColumn->addStretch(1);

    // User selections only: selecting in code runs none of these.
    connect(cbVidComp, &QComboBox::activated, this, [this] { cbVidCompClick(); });
    connect(cbAudComp, &QComboBox::activated, this, [this] { cbAudCompClick(); });
    connect(cbVideoSize, &QComboBox::activated, this, [this] { cbVideoSizeChange(); });
    connect(sbSetVideoCompress, &QPushButton::clicked, this, [this] { sbSetVideoCompressClick(); });
    return page;
}

QWidget* TVideoSetDlg::MakeWmfPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("WMF"));

    auto* profiles = Group(QStringLiteral("Available WMV profiles"), page);
    cbProfiles = new QComboBox(profiles);
    cbProfiles->setObjectName(QStringLiteral("cbProfiles"));
    cbProfiles->setMinimumContentsLength(40);
    auto* profilesRow = new QHBoxLayout(profiles);
    profilesRow->addWidget(cbProfiles);

    auto* descriptions = Group(QStringLiteral("profile descriptions"), page);
    mmProfileDetails = new QPlainTextEdit(descriptions);
    mmProfileDetails->setObjectName(QStringLiteral("mmProfileDetails"));
    mmProfileDetails->setReadOnly(true);
    mmProfileDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmProfileDetails->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The detail lines line their figures up with blanks.
    mmProfileDetails->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* descriptionsRow = new QHBoxLayout(descriptions);
    descriptionsRow->addWidget(mmProfileDetails);

    auto* pageColumn = new QVBoxLayout(page);
    pageColumn->addWidget(profiles);
    pageColumn->addWidget(descriptions, 1);

    connect(cbProfiles, &QComboBox::activated, this, [this] { cbProfilesChange(); });
    return page;
}

// The index follows the order in which the constructor added the pages.
void TVideoSetDlg::SetPage(int page) { nbFormats->setCurrentIndex(page); }

// ---------------------------------------------------------------- showing

TModalResult TVideoSetDlg::Execute() {
    // Reset before each showing, so the check after the modal run knows whether done() ran
    // FormCloseQuery this time.
    FCloseQueried = false;
    FormShow();
    const TModalResult result = Prompts().ExecModal(*this);
    // A scripted or otherwise closed run may not pass through done().
    if (!FCloseQueried)
        FormCloseQuery();
    return result;
}

void TVideoSetDlg::FormShow() {
    FillLists();
    // Selecting in code does not fire activated, so the explicit call fills the details; FillLists
    // has already set Ready, so cbProfilesChange does its work.
    cbProfiles->setCurrentIndex(FCatalogue->GetIdxByProfile(Profile));
    cbProfilesChange();
}

void TVideoSetDlg::FillLists() {
    // Ready stays false while the lists are rebuilt, so cbProfilesChange does nothing until the
    // end of this method.
    Ready = false;

    // A new catalogue on every showing replaces the previous one, and the group frame size is set
    // before any profile is read.
    FCatalogue = std::make_unique<TWMFBase>();
    FCatalogue->SetGroupFrameSize(GroupWidth, GroupHeight);
    cbProfiles->clear();
    if (WMAvailable && WMAvailable()) {
        QStringList names;
        FCatalogue->GetProfileNames(names);
        cbProfiles->addItems(names);
    }

    // The compressor lists are enumerated afresh each time, replacing the previous bindings.
    FAudioList = EnumerateCompressors(media::TCompressorCategory::Audio);
    FVideoList = EnumerateCompressors(media::TCompressorCategory::Video);

    cbVidComp->clear();
    // Item data is the index into the enumerated list, or kUncompressedTag on the first row, so
    // names left out do not shift later bindings: with names A, WMV9, B, B is row 2 with data 2.
    cbVidComp->addItem(QStringLiteral("--<Uncompressed Video>--"), kUncompressedTag);
    for (int i = 0; i < static_cast<int>(FVideoList.Names.size()); ++i) {
        if (VideoCompressorListed(FVideoList.Names[i]))
            cbVidComp->addItem(FVideoList.Names[i], i);
    }

    cbAudComp->clear();
    cbAudComp->addItem(QStringLiteral("--<Uncompressed audio (PCM)>--"), kUncompressedTag);
    for (int i = 0; i < static_cast<int>(FAudioList.Names.size()); ++i) {
        if (AudioCompressorListed(FAudioList.Names[i]))
            cbAudComp->addItem(FAudioList.Names[i], i);
    }

    // Picks the first row whose text equals the saved name, ignoring case, else row 0, the
    // uncompressed entry; an empty or vanished name therefore falls back to no compressor.
    const auto preselect = [](QComboBox* list, const QString& name) {
        int found = 0;
        for (int i = 0; i < list->count(); ++i) {
            if (list->itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
                found = i;
                break;
            }
        }
        list->setCurrentIndex(found);
    };
    preselect(cbVidComp, VideoName);
    preselect(cbAudComp, AudioName);

    // Selecting in code runs no handler, so these calls bind the filters for the preselected rows
    // and clear the names when row 0 was chosen.
    cbVidCompClick();
    cbAudCompClick();
    Ready = true;
}

// ---------------------------------------------------------------- handlers

void TVideoSetDlg::cbVidCompClick() {
    // The old filter is dropped first, so a skipped bind leaves none; Bind returns null for an
    // entry that throws.
    VideoFilter.reset();
    const int tag = cbVidComp->currentData().toInt();
    // No row, as in an empty list, or the uncompressed row leaves no filter and an empty name.
    if (cbVidComp->currentIndex() < 0 || tag == kUncompressedTag) {
        VideoName.clear();
        return;
    }
    if (FVideoList.Bind)
        VideoFilter = FVideoList.Bind(tag);
    VideoName = cbVidComp->currentText();
}

void TVideoSetDlg::cbAudCompClick() {
    AudioFilter.reset();
    const int tag = cbAudComp->currentData().toInt();
    if (cbAudComp->currentIndex() < 0 || tag == kUncompressedTag) {
        AudioName.clear();
        // The PCM format list can be used only with uncompressed audio.
        cbAudFormat->setEnabled(true);
        return;
    }
    if (FAudioList.Bind)
        AudioFilter = FAudioList.Bind(tag);
    AudioName = cbAudComp->currentText();
    // A compressor takes the audio as it comes; the PCM format does not apply.
    cbAudFormat->setCurrentIndex(0);
    cbAudFormat->setEnabled(false);
}

void TVideoSetDlg::sbSetVideoCompressClick() {
    // Nothing opens without a bound filter that has options, and the settings dialog applies its
    // changes only after OK.
    if (!VideoFilter || !VideoFilter->HasOptions())
        return;
    TEncoderSettingsDlg settings(*VideoFilter, this);
    if (Prompts().ExecModal(settings) == TModalResult::Ok)
        settings.Apply();
}

void TVideoSetDlg::cbVideoSizeChange() {
    // The boxes are locked first, so every fixed row and the empty row leave them disabled.
    eProjWidth->setEnabled(false);
    eProjHeight->setEnabled(false);
    const int index = cbVideoSize->currentIndex();
    if (index < 0 || index >= kPresetCount)
        return;  // the empty last item keeps the boxes as they are
    // A fixed row writes its figures: row 2 gives 640 and 480, both locked. Row 0 writes 320 x 240
    // and then unlocks the boxes for editing.
    eProjWidth->setText(QString::number(FrameSizePresets[index].Width));
    eProjHeight->setText(QString::number(FrameSizePresets[index].Height));
    if (index == 0) {
        eProjWidth->setEnabled(true);
        eProjHeight->setEnabled(true);
    }
}

void TVideoSetDlg::cbProfilesChange() {
    if (!Ready)
        return;
    // The wait cursor covers reading the profile and its details, and it is restored even if they
    // throw. Profile takes the current row's profile before its details are read.
    TWaitCursor hourglass;
    mmProfileDetails->clear();
    Profile = FCatalogue->GetProfileByIdx(cbProfiles->currentIndex());
    QStringList lines;
    FCatalogue->GetProfileDetails(Profile, lines);
    mmProfileDetails->setPlainText(lines.join(QLatin1Char('\n')));
}

void TVideoSetDlg::btnCancelClick() {
    // Recorded before reject, so that FormCloseQuery, run from done(), sees the cancel.
    Cancelled = true;
    reject();
}

void TVideoSetDlg::FormCloseQuery() {
    // Marks that this showing's close query ran, so Execute does not run it again.
    FCloseQueried = true;
    // An unticked audio track never keeps an audio compressor.
    if (!Cancelled && !cbWithSound->isChecked())
        AudioFilter.reset();
}

void TVideoSetDlg::done(int result) {
    // An accept on the web page that fails WebPageAcceptable keeps the dialog open without running
    // FormCloseQuery; a reject, or an accept on any other page, always closes it.
    if (result == QDialog::Accepted && nbFormats->currentIndex() == kWebPage && !WebPageAcceptable())
        return;  // stays open for another size
    FormCloseQuery();
    QDialog::done(result);
}

int TVideoSetDlg::AudioFormatIndex() const {
    const int index = cbAudFormat->currentIndex();
    // Rows 0..7 are returned as they are; the empty row 8 or no selection gives 0, the first PCM
    // format.
    return index >= 0 && index < kPcmRowCount ? index : 0;
}
