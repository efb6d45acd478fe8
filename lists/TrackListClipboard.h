#pragma once

#include "lists/ImportProgressDialog.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class Cue;
class CueManager;
class QTableView;

// Copies of cues: the table's selection copied, and pasted after the last
// selected row (or at the end) of the shown playlist, or put by a caller into
// any playlist at any row. A copy is a new stored cue on the same file with
// the source's settings; many at once show the progress dialog.
class TrackListClipboard : public QObject {
    Q_OBJECT

public:
    // From this many cues on, a paste shows its progress dialog.
    static constexpr int kCopyProgressThreshold = 50;
    static constexpr int kEventSliceMs = 10;

    struct Sources {
        std::function<int()> playlistId;
        std::function<QList<Cue*>()> shownCues;
        // An import, a paste or a folder search is running.
        std::function<bool()> isBusy;
        // The same, said to the operator.
        std::function<bool()> refuseWhileBusy;
        // Cues are being added in bulk: the table is refreshed once at the end.
        std::function<void(bool)> setBulkChange;
        std::function<void()> refreshTable;
        // The player's order follows the table's, when it has one.
        std::function<void()> refreshPlayOrder;
        std::function<void(const QList<Cue*>&, bool scrollToFirst)> selectCues;
    };

    TrackListClipboard(QTableView* table, CueManager* registry, Sources sources, QObject* parent = nullptr);
    ~TrackListClipboard() override;

    void onCopySelected();
    void onPasteCues();
    // Copies of cues, stored and put into a playlist before insertRow (-1 or
    // out of range: at the end). Returns how many were made.
    int pasteCues(const QList<Cue*>& cues, int playlistId, int insertRow, QList<Cue*>* created = nullptr);
    // The copied cues still there.
    QList<Cue*> copiedCues() const;
    // A deleted cue is no longer pasted.
    void forgetCue(Cue* cue) { m_copiedCues.removeAll(cue); }
    void showCopyProgress(int total);
    void closeCopyProgress();
    ImportProgressDialog* copyProgressDialog() const { return m_copyProgressDialog; }
    // A paste is running (events run meanwhile).
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    void statusMessage(QString message, int timeout = 2000);
    void batchOperationStarted();
    void batchOperationFinished();

private:
    QPointer<QTableView> m_table;
    CueManager* m_registry;
    Sources m_sources;
    // Guarded: a copied cue may be deleted before the paste.
    QList<QPointer<Cue>> m_copiedCues;
    QPointer<ImportProgressDialog> m_copyProgressDialog;
    bool m_busy = false;
};
