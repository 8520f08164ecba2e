// The queue of clip jobs in the main window: the Files menu's "Add to queue"
// (the open movie, its segments or marked range, the mode with its settings
// and an output name chosen in the save dialog, as one queued job) and
// "Queue..." (this window), which lists the jobs with their state and
// starts, stops, removes and reorders them. The jobs run one after another
// (convert/JobQueue.h) while the main window stays usable; the queue is kept
// in the settings hive. Window thread only.
#pragma once

#include "convert/JobQueue.h"

#include <QJsonObject>

#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class QAction;
class QLabel;
class QTreeWidget;
class QPushButton;
class TMainForm;

class TQueueWindow : public QWidget {
    Q_OBJECT
public:
    // A window of its own, owned by the main window, which gets the items.
    explicit TQueueWindow(TMainForm& form);
    ~TQueueWindow() override;

    QTreeWidget* lvJobs = nullptr;
    QPushButton *btStart = nullptr, *btStop = nullptr, *btRemove = nullptr, *btUp = nullptr, *btDown = nullptr;
    QAction *actAddToQueue = nullptr, *actShowQueue = nullptr, *actApplyToOthers = nullptr;

    TJobQueue& Queue() { return *FQueue; }

    // "Add to queue": false when nothing was queued (no movie, no range, a
    // mode that makes images, or the save dialog cancelled).
    bool AddCurrent();
    // "Apply to other files...": the same segments (or marked range) and mode
    // queued for each movie chosen in an open dialog, by frame number, each
    // output named after its movie ("-clip", beside the open movie's clips,
    // a name no file has). The movies are read on a thread of their own; the
    // jobs are queued when it has finished (ApplyFinished). A movie whose
    // frames end before a segment's does is refused with a message; the
    // others are queued. False when nothing was asked for.
    bool ApplyToOtherFiles();
    // The movies of the last "Apply to other files..." are being read.
    bool ApplyPending() const { return FApplyThread.joinable() && !FApplyDone; }

    // The buttons, on the selected job.
    void StartSelected();
    void StopRunning();
    void RemoveSelected();
    void MoveSelected(int by);

    // Whether a queued job runs now (one job at a time: the main window's
    // Start is refused meanwhile).
    bool JobRunning() const { return FQueue->Current() >= 0; }
    // The main window is asked to close: a running job is stopped and true
    // returned (the close waits); the window closes once the job has ended,
    // by the queue's event. False when nothing runs.
    bool StopToClose();

    // The state column of a job: "waiting", "running 40%", "done",
    // "stopped", "failed: " + the sentence.
    static QString StateText(const TQueuedJob& job);

private:
    void ShowJobs();
    void ShowProgress(int index);
    void UpdateButtons();
    int Selected() const;

    TMainForm& FForm;
    std::unique_ptr<TJobQueue> FQueue;
    bool FCloseAsked = false;
    // "Apply to other files...": the entry of the open movie's job and the
    // frames it needs, and the thread reading the other movies' lengths.
    struct TApplyResult {
        QString Movie;
        int64_t Frames = -1;  // < 0: not a movie we can read
        double FrameRate = 0;
    };
    void ApplyFinished(const QJsonObject& entry, int64_t needed, const std::vector<TApplyResult>& results);
    std::thread FApplyThread;
    std::atomic<bool> FApplyDone{true};
    // The entry a window job would make of the open movie, with `output`;
    // false (and a message shown) when none can be made.
    bool CurrentEntry(const QString& output, QJsonObject& entry);
};
