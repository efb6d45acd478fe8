#pragma once

#include "lists/AudioImportFiles.h"
#include "lists/ImportProgressDialog.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

class Cue;
class CueManager;
class QTableView;
class TrackListUi;

// Audio files and folders into the shown playlist: chosen in the desktop's
// chooser, dropped on the table, or named by a caller. Each becomes a stored
// cue at its place, in one step for all of them, with the progress dialog
// while the files are added; a file dropped onto a row replaces that cue's
// audio instead. Reports what it did as status messages.
class TrackListImport : public QObject {
    Q_OBJECT

public:
    static constexpr int kChooserDelayMs = 100;
    static constexpr int kChooserWatchdogMs = 3000;
    static constexpr int kImportEventSliceMs = 10;

    struct Sources {
        std::function<TrackListUi*()> ui;
        std::function<int()> playlistId;
        // The shown playlist's cues, as cuesImported() reports them.
        std::function<QList<Cue*>()> shownCues;
        // True, and said, while an import, a paste or a folder search runs.
        std::function<bool()> refuseWhileBusy;
        // Cues are being added in bulk: the table is refreshed once at the end.
        std::function<void(bool)> setBulkChange;
        // The shown playlist is read again from the database.
        std::function<void()> reloadPlaylist;
        std::function<void()> refreshTable;
        std::function<void()> fillMissingDurations;
        std::function<void(Cue*)> parseWaveform;
        // The player's order follows the table's, when it has one.
        std::function<void()> refreshPlayOrder;
        // from: the row the cues were shown at, or -1.
        std::function<void(const QList<Cue*>&, int from)> selectCues;
        std::function<bool(Cue*, const QString&)> replaceCueFile;
        // Cues stored into the shown playlist become rows at that row, the
        // others staying as shown; without it the playlist is read again.
        std::function<void(int, const QList<Cue*>&)> showInserted;
        // The shown playlist's work between events waits while the files are
        // stored: the import does not take it on in its event slices.
        std::function<void(bool)> holdShownPlaylistWork;
    };

    TrackListImport(QTableView* table, CueManager* registry, Sources sources, QObject* parent = nullptr);
    ~TrackListImport() override;

    // The chooser, after a notice that it is opening.
    void onImportFile();
    void importUrls(const QList<QUrl>& urls);
    void insertUrlsAt(const QList<QUrl>& urls, int row);
    void importFolder(const QString& folder);
    void importFile(const QString& path);
    // One file dropped onto a row's cue.
    void replaceDroppedFile(Cue* cue, const QString& path);
    // The audio files the URLs name; each URL refused is reported with its
    // reason, and *refused counts them.
    QStringList collectAudioFiles(const QList<QUrl>& urls, int* refused = nullptr);
    static bool isAudioFile(const QString& path);
    static QString lastImportPath();
    static void saveLastImportPath(const QString& folder);
    void showImportProgress(int total);
    void hideImportProgress();
    ImportProgressDialog* importProgressDialog() const { return m_importProgressDialog; }
    // Files are being added (events run meanwhile).
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    void statusMessage(QString message, int timeout = 2000);
    void cuesImported(QList<Cue*> newCues);
    // Around the registration of an import's stored cues: each new cue is
    // announced, and what answers every announcement with a sweep over all
    // cues makes one sweep after the batch instead.
    void batchOperationStarted();
    void batchOperationFinished();

private:
    using Refusal = AudioImportFiles::Refusal;
    static QString refusalText(const QString& name, Refusal why);
    struct AddOutcome {
        QList<Cue*> added;
        int failed = 0;
        int shownAt = -1;  // the row the added cues were taken in at, or -1
    };

    QStringList audioFilesFor(const QList<QUrl>& urls);
    AddOutcome addFiles(const QStringList& files, int row);
    void holdShownPlaylistWork(bool held);

    QPointer<QTableView> m_table;
    CueManager* m_registry;
    Sources m_sources;
    QPointer<ImportProgressDialog> m_importProgressDialog;
    bool m_busy = false;
};
