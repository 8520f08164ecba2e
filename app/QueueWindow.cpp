/*
 * The queue window lists the jobs of a TJobQueue, which it owns and opens on the settings hive's
 * file, and puts three actions into the main form's Files menu. The queue's signals drive the
 * view: changed rebuilds every row, progressed rewrites one row's state cell, and finished
 * refreshes the buttons and carries out a close that was put off. AddCurrent and ApplyToOtherFiles
 * both turn the form's current mode, settings, marked range and segments into a JSON entry through
 * CurrentEntry. ApplyToOtherFiles reads the chosen movies' frame counts on a worker thread and
 * posts the results back to ApplyFinished on the window thread, which names the outputs and queues
 * one job per accepted movie. Rows are matched to jobs by index, so the list order must follow the
 * queue's order.
 */
#include "app/QueueWindow.h"

#include "app/Main.h"
#include "app/ClipModes.h"
#include "app/SegmentsPanel.h"
#include "app/TrackBar.h"
#include "common/MyCommonParams.h"
#include "common/Prompts.h"
#include "media/MovieReader.h"
#include "platform/Hive.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

namespace {

// Values outside 0..65535, negative ones included, become 0 rather than wrapping: 1920 stays 1920,
// while 70000 and -1 both give 0.
uint16_t Narrow16(int32_t value) { return value >= 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0; }

}  // namespace

TQueueWindow::TQueueWindow(TMainForm& form) : QWidget(&form, Qt::Window), FForm(form) {
    setObjectName(QStringLiteral("QueueWindow"));
    setWindowTitle(tr("Queue"));
    resize(560, 300);
    // The queue gets its own hive handle on the same file the settings store uses, plus the
    // settings root path, and is destroyed with the window.
    FQueue = std::make_unique<TJobQueue>(THive::Open(SettingsStore->Hive()->FileName()), SettingsStore->RootPath(), this);

    auto* column = new QVBoxLayout(this);
    lvJobs = new QTreeWidget(this);
    lvJobs->setObjectName(QStringLiteral("lvJobs"));
    lvJobs->setHeaderLabels({tr("Movie"), tr("Output"), tr("State")});
    lvJobs->setRootIsDecorated(false);
    lvJobs->header()->setStretchLastSection(true);
    column->addWidget(lvJobs, 1);
    auto* row = new QHBoxLayout;
    // Creates and names each button, adds it to the row left to right, and writes the pointer into
    // the member passed by reference.
    const auto button = [&](QPushButton*& b, const char* name, const QString& text) {
        b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        row->addWidget(b);
    };
    button(btStart, "btStartQueue", tr("Start"));
    button(btStop, "btStopQueue", tr("Stop"));
    button(btRemove, "btRemoveJob", tr("Remove"));
    button(btUp, "btJobUp", QStringLiteral("\u2191"));
    button(btDown, "btJobDown", QStringLiteral("\u2193"));
    row->addStretch(1);
    column->addLayout(row);
    connect(btStart, &QPushButton::clicked, this, [this] { StartSelected(); });
    connect(btStop, &QPushButton::clicked, this, [this] { StopRunning(); });
    connect(btRemove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    connect(btUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(btDown, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(lvJobs, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // A change rebuilds the whole list, while a progress tick only rewrites that job's state cell;
    // this is cheaper than ShowJobs, which clears and recreates every row and resets the
    // selection.
    connect(FQueue.get(), &TJobQueue::changed, this, [this] { ShowJobs(); });
    connect(FQueue.get(), &TJobQueue::progressed, this, [this](int index) { ShowProgress(index); });
    connect(FQueue.get(), &TJobQueue::finished, this, [this] {
        UpdateButtons();
        // A close asked for while a job ran is carried out now that it ended.
        if (FCloseAsked && !JobRunning()) {
            FCloseAsked = false;
            // The close is posted to the event loop rather than made inside the queue's signal
            // handler, and the flag is cleared first so it is carried out only once.
            QTimer::singleShot(0, &FForm, [this] { FForm.close(); });
        }
    });

    // The items, in the Files menu after the Start items.
    QAction* before = nullptr;
    if (form.Files1) {
        const QList<QAction*> items = form.Files1->actions();
        const qsizetype at = items.indexOf(form.Startcapturingframes1);
        // The actions go right after the Startcapturingframes1 item; if that item is missing or is
        // the last one, before stays null and insertAction appends at the end of the menu.
        if (at >= 0 && at + 1 < items.size()) before = items[at + 1];
    }
    const auto item = [&](const char* name, const QString& text, auto handler) {
        // Each action is parented to the form, so the form owns it even when there is no Files1
        // menu to put it in.
        auto* a = new QAction(text, &form);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        if (form.Files1) form.Files1->insertAction(before, a);
        return a;
    };
    actAddToQueue = item("actAddToQueue", tr("Add to queue"), [this] { AddCurrent(); });
    actShowQueue = item("actShowQueue", tr("Queue..."), [this] {
        show();
        raise();
    });
    actApplyToOthers = item("actApplyToOthers", tr("Apply to other files..."), [this] { ApplyToOtherFiles(); });
    // Fills the list with the jobs the queue loaded when it was opened.
    ShowJobs();
}

TQueueWindow::~TQueueWindow() {
    // Reading a few movies' lengths ends soon; its answer is dropped with the window.
    if (FApplyThread.joinable()) FApplyThread.join();
}

QString TQueueWindow::StateText(const TQueuedJob& job) {
    switch (job.State) {
    case TQueuedJob::Running:
        // Total 0 means the size of the job is not known yet, so only "running" is shown without a
        // percentage.
        return job.Total > 0 ? tr("running %1%").arg(ProgressPercent(job.Progress, job.Total)) : tr("running");
    case TQueuedJob::Failed:
        return tr("failed: %1").arg(job.Error);
    default:
        return StateName(job.State);
    }
}

void TQueueWindow::ShowJobs() {
    // The row index is read before clear() drops the current item, and the same index is selected
    // again if it still exists. For example, with row 2 of 3 selected and then removed, 2 is no
    // longer below 2, so no row is selected.
    const int selected = Selected();
    lvJobs->clear();
    for (const TQueuedJob& job : FQueue->Jobs()) {
        auto* item = new QTreeWidgetItem(lvJobs, {QFileInfo(job.Source()).fileName(), job.Output(), StateText(job)});
        item->setToolTip(0, job.Source());
        // The state column's tooltip repeats its text, so a long failure sentence can still be
        // read in a narrow column.
        item->setToolTip(2, item->text(2));
    }
    if (selected >= 0 && selected < lvJobs->topLevelItemCount())
        lvJobs->setCurrentItem(lvJobs->topLevelItem(selected));
    UpdateButtons();
}

void TQueueWindow::ShowProgress(int index) {
    // topLevelItem returns null for an index with no row, so a progress index with no matching row
    // changes nothing, and the job vector is indexed only when a row exists.
    if (QTreeWidgetItem* item = lvJobs->topLevelItem(index))
        item->setText(2, StateText(FQueue->Jobs()[static_cast<size_t>(index)]));
}

int TQueueWindow::Selected() const {
    QTreeWidgetItem* item = lvJobs->currentItem();
    return item ? lvJobs->indexOfTopLevelItem(item) : -1;
}

void TQueueWindow::UpdateButtons() {
    const int at = Selected();
    const bool any = !FQueue->Jobs().empty();
    // When the queue is idle, any job enables Start. While it runs, Start is enabled only for a
    // selected job that has ended and is not the current one. For example, with job 0 running, a
    // Done job 2 can be started again, but a Waiting job 1 cannot.
    btStart->setEnabled(any && (!FQueue->Running() || (at >= 0 && FQueue->Jobs()[at].State != TQueuedJob::Waiting &&
                                                       at != FQueue->Current())));
    // Stop follows Current() rather than Running(), so it is enabled exactly while a job is
    // executing.
    btStop->setEnabled(FQueue->Current() >= 0);
    // The running job cannot be removed; every other selected job can.
    btRemove->setEnabled(at >= 0 && at != FQueue->Current());
    btUp->setEnabled(at > 0);
    btDown->setEnabled(at >= 0 && at + 1 < static_cast<int>(FQueue->Jobs().size()));
}

void TQueueWindow::StartSelected() {
    // Only one conversion runs at a time: the queue does not start while the main window is making
    // a clip.
    if (FForm.ConversionUnderWay()) {
        ShowMessage(tr("A clip is being made in the main window. The queue can start when it has ended."));
        return;
    }
    // A selected job that ended (stopped, failed, done) runs again; the
    // waiting ones run in order.
    const int at = Selected();
    const bool again = at >= 0 && FQueue->Jobs()[at].State != TQueuedJob::Waiting;
    // -1 asks the queue to run the waiting jobs in order; a false result means nothing could
    // start.
    if (!FQueue->Start(again ? at : -1)) ShowMessage(tr("No job waits in the queue."));
    UpdateButtons();
}

bool TQueueWindow::StopToClose() {
    if (!JobRunning()) return false;
    // The flag is set before Stop, so the finished handler sees it even if the queue ends the job
    // right away.
    FCloseAsked = true;
    FQueue->Stop();
    return true;
}

void TQueueWindow::StopRunning() {
    FQueue->Stop();
    UpdateButtons();
}

// Passes -1 when no row is current; the Remove button is disabled in that case.
void TQueueWindow::RemoveSelected() { FQueue->Remove(Selected()); }

void TQueueWindow::MoveSelected(int by) {
    const int at = Selected();
    if (at < 0) return;
    // After a successful move the selection follows the job: Up on row 3 selects row 2, and Down
    // selects row 4.
    if (by < 0 ? FQueue->MoveUp(at) : FQueue->MoveDown(at))
        lvJobs->setCurrentItem(lvJobs->topLevelItem(at + by));
}

bool TQueueWindow::AddCurrent() {
    const TMovieInfo& movie = FForm.MovieInfo;
    // A movie counts as open only with a file name and a nonzero frame rate.
    if (movie.FileName.isEmpty() || movie.FrameRate == 0) {
        ShowMessage(tr("Please open a movie first"));
        return false;
    }
    TClipFile mode;
    const int modeIndex = FForm.cbMode->currentIndex();
    if (!ClipFileOfMode(modeIndex, mode)) {
        ShowMessage(tr("Image captures can not be queued; Start makes them."));
        return false;
    }
    const bool av1 = mode.Format == TClipFormat::Av1;
    const int32_t selStart = FForm.tbPosition->SelStart(), selEnd = FForm.tbPosition->SelEnd();
    // There must be a positive marked range (end after start) or at least one segment.
    if (selEnd - selStart <= 0 && FForm.SegmentsPanel->List().Empty()) {
        ShowMessage(tr("Please set the range first"));
        return false;
    }

    TFileDialogRequest request;
    request.Save = true;
    request.Title = tr("Add to queue");
    request.Filter = mode.Filter;
    request.FilterIndex = mode.FilterIndex;
    // AV1 has no fixed extension; after the dialog, Av1Ext picks it from the chosen name and
    // filter.
    request.DefaultExt = av1 ? QString() : mode.Ext;
    request.OverwritePrompt = true;
    request.InitialDir = FForm.VideoFolder;
    request.FileName = QFileInfo(StripExtension(movie.FileName)).fileName() + QStringLiteral("-clip");
    FForm.SegmentsPanel->OfferSaveChoice(request);
    QString output;
    // The dialog is shown again until the output is not the open movie; cancelling returns false
    // with nothing queued.
    for (;;) {
        if (!Prompts().ExecuteFileDialog(&FForm, request)) return false;
        if (av1) mode.Ext = Av1Ext(request.FileName, request.FilterIndex);
        output = ReplaceExtension(request.FileName, mode.Ext);
        if (!FForm.IsOpenMovie(output)) break;
        ShowMessage(tr("The clip can not be saved over the open movie %1. Please choose another name.").arg(movie.FileName));
    }
    // The segments panel may still refuse the chosen output; nothing is queued then.
    if (!FForm.SegmentsPanel->ConfirmOutput(request, output)) return false;
    QJsonObject entry;
    if (!CurrentEntry(output, entry)) return false;
    FQueue->Add(entry);
    show();
    raise();
    return true;
}

// Checks the mode again because ApplyToOtherFiles also calls this, with a placeholder output.
bool TQueueWindow::CurrentEntry(const QString& output, QJsonObject& entry) {
    const TMovieInfo& movie = FForm.MovieInfo;
    TClipFile mode;
    const int modeIndex = FForm.cbMode->currentIndex();
    if (!ClipFileOfMode(modeIndex, mode)) return false;
    media::TClipJobSpec segments;
    FForm.SegmentsPanel->IntoSpec(segments);

    // The mode's settings as Start would use them now.
    TOutputSettings settings = FForm.OutputSettings;
    if (modeIndex == kDefaultWmvMode) settings.WMVSelected = QString::fromLatin1(kDefaultWmvProfile);
    // A movie without sound turns audio off for the general settings and for each of the MP4, WebM
    // and AV1 settings.
    if (!movie.HasAudio) {
        settings.WithAudio = false;
        settings.Mp4.WithAudio = settings.WebM.WithAudio = settings.Av1.WithAudio = false;
    }
    // The AV1 container follows the output's extension: ".webm" in any case selects WebM.
    settings.Av1.InWebM = output.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive);
    int32_t width = settings.OutputWidth, height = settings.OutputHeight;
    // Copy, GIF and WebP get 0×0; MP4, WebM and AV1 take their own sizes; any other format keeps
    // the general output size.
    if (mode.Format == TClipFormat::Copy || mode.Format == TClipFormat::Gif || mode.Format == TClipFormat::WebP)
        width = height = 0;
    else if (mode.Format == TClipFormat::Mp4) width = settings.Mp4.Width, height = settings.Mp4.Height;
    else if (mode.Format == TClipFormat::WebM) width = settings.WebM.Width, height = settings.WebM.Height;
    else if (mode.Format == TClipFormat::Av1) width = settings.Av1.Width, height = settings.Av1.Height;
    // The range and segments are read live from the form, so the entry reflects the selection at
    // the moment of queuing.
    entry = QueueEntry(settings, mode.Format, movie.FileName, output, movie.FrameRate, FForm.tbPosition->SelStart(),
                       FForm.tbPosition->SelEnd(), segments.Ranges, segments.Split, Narrow16(width), Narrow16(height),
                       Narrow16(settings.AudioFormatIndex));
    return true;
}

bool TQueueWindow::ApplyToOtherFiles() {
    const TMovieInfo& movie = FForm.MovieInfo;
    if (movie.FileName.isEmpty() || movie.FrameRate == 0) {
        ShowMessage(tr("Please open a movie first"));
        return false;
    }
    TClipFile mode;
    if (!ClipFileOfMode(FForm.cbMode->currentIndex(), mode)) {
        ShowMessage(tr("Image captures can not be queued; Start makes them."));
        return false;
    }
    if (FForm.tbPosition->SelEnd() - FForm.tbPosition->SelStart() <= 0 && FForm.SegmentsPanel->List().Empty()) {
        ShowMessage(tr("Please set the range first"));
        return false;
    }
    // Only one batch can be read at a time; a second request is refused until the posted results
    // have arrived.
    if (ApplyPending()) {
        ShowMessage(tr("The movies chosen before are still being read."));
        return false;
    }
    QJsonObject entry;
    // The placeholder output only carries the suffix that ApplyFinished reuses for each movie's
    // real output name.
    if (!CurrentEntry(QStringLiteral("clip.") + mode.Ext, entry)) return false;  // each output named later
    // The frames every movie must have: up to the end of the last segment.
    int64_t needed = entry.value(QStringLiteral("end")).toInteger();
    for (const QJsonValue& r : entry.value(QStringLiteral("ranges")).toArray())
        needed = std::max<int64_t>(needed, r.toArray().at(1).toInteger());

    TFileDialogRequest request;
    request.Title = tr("Apply to other files");
    request.Filter = kOpenMovieFilter;
    request.FilterIndex = 1;
    request.InitialDir = QFileInfo(movie.FileName).absolutePath();
    if (!Prompts().ExecuteFileDialog(&FForm, request)) return false;
    // A single choice arrives in FileName and several arrive in Files; empty names are dropped.
    QStringList movies = request.Files.isEmpty() ? QStringList{request.FileName} : request.Files;
    movies.removeAll(QString());
    if (movies.isEmpty()) return false;

    // The previous thread has already posted its results (FApplyDone was true) and is joined
    // before the new one is assigned, since assigning to a joinable std::thread calls
    // std::terminate.
    if (FApplyThread.joinable()) FApplyThread.join();
    // Clearing the flag makes ApplyPending true until the posted call runs on the window thread.
    FApplyDone = false;
    // Each movie's length by the frame clock's rule, as opening it in the window finds it.
    FApplyThread = std::thread([this, entry, needed, movies] {
        std::vector<TApplyResult> results;
        for (const QString& file : movies) {
            TApplyResult r;
            r.Movie = file;
            media::TMovieReader reader;
            if (reader.Open(file.toStdString())) {
                const media::TMovieFacts facts = reader.Facts();
                // A file counts only with a video stream and a positive frame rate; otherwise
                // Frames stays -1 and the movie is refused later.
                if (facts.VideoStream >= 0 && facts.FrameRate > 0) {
                    r.Frames = facts.FrameCount;
                    r.FrameRate = facts.FrameRate;
                }
            }
            results.push_back(r);
        }
        // With this as the context and a queued connection, the results are handled on the
        // window's thread, never on the worker.
        QMetaObject::invokeMethod(this, [this, entry, needed, results] {
            FApplyDone = true;
            ApplyFinished(entry, needed, results);
        }, Qt::QueuedConnection);
    });
    return true;
}

void TQueueWindow::ApplyFinished(const QJsonObject& entry, int64_t needed, const std::vector<TApplyResult>& results) {
    QStringList taken;  // outputs of the queue and of this run
    // taken starts with the outputs already in the queue, so new names cannot collide with them.
    for (const TQueuedJob& job : FQueue->Jobs()) taken << job.Output();
    QStringList refused;
    int queued = 0;
    for (const TApplyResult& r : results) {
        const QString name = QFileInfo(r.Movie).fileName();
        if (r.Frames < 0) {
            refused << tr("%1 can not be read as a movie.").arg(name);
            continue;
        }
        // For example, with needed 1200 and a movie of 1000 frames, the movie is refused with "the
        // segments reach frame 1199".
        if (r.Frames < needed) {
            refused << tr("%1 has %2 frames; the segments reach frame %3.").arg(name).arg(r.Frames).arg(needed - 1);
            continue;
        }
        // The open movie is skipped without a message.
        if (FForm.IsOpenMovie(r.Movie)) continue;  // the open movie has its own Add to queue
        // "<movie>-clip.<ext>" beside the clips, or -2, -3 ... when that name is used.
        const QString folder = FForm.VideoFolder.isEmpty() ? QFileInfo(r.Movie).absolutePath() : FForm.VideoFolder;
        const QString base = QDir(folder).filePath(QFileInfo(r.Movie).completeBaseName() + QStringLiteral("-clip"));
        const QString suffix = QStringLiteral(".") + QFileInfo(entry.value(QStringLiteral("output")).toString()).suffix();
        QString output = base + suffix;
        // If "a-clip.mp4" exists or is taken, the loop tries "a-clip-2.mp4", then "-3" and so on;
        // taken also keeps two movies with the same base name in one run apart.
        for (int n = 2; QFileInfo::exists(output) || taken.contains(output); ++n)
            output = base + QStringLiteral("-") + QString::number(n) + suffix;
        taken << output;
        QJsonObject job = entry;
        job[QStringLiteral("source")] = r.Movie;
        job[QStringLiteral("output")] = output;
        // Frame numbers are kept and each movie's own frame rate replaces the open movie's, so the
        // same frames can span a different time.
        job[QStringLiteral("frame_rate")] = r.FrameRate;
        FQueue->Add(job);
        ++queued;
    }
    if (!refused.isEmpty())
        ShowMessage(tr("Not queued:") + QStringLiteral("\n") + refused.join(QStringLiteral("\n")));
    // The window is shown only if at least one job was queued.
    if (queued > 0) {
        show();
        raise();
    }
}
