#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class Cue;
struct sqlite3;
struct sqlite3_stmt;

// What one imported cue adds to the database: its row of songs, its envelope
// points, its stored waveform (a blob as the project file carries it), all
// taken from the cue on the GUI thread.
struct ImportedCueRows {
    QVariantList values;  // bound to CueRowMapping::kInsertSql
    QList<qint64> volumeTimes;
    QList<double> volumeGains;
    QList<qint64> panTimes;
    QList<double> panPositions;
    QByteArray waveform;
    int waveformTargetPoints = 0;

    static ImportedCueRows of(const Cue* cue);
    // About what the rows add to the file with their index entries.
    qint64 bytes() const;
};

// Stores the cues of an imported playlist on a thread and a database
// connection of its own, so that no statement, commit or wait for the disk of
// an import runs on the GUI thread. The playlist's row and its mark
// (UnfinishedImport) are made before, on the GUI's connection; the cues come
// in batches and go in parts, each a transaction of its own of some
// megabytes (a part per few rows would write the file-path index to the log
// again with every commit). The GUI learns of progress by the queued signal
// progressed().
//
// While a part is open the GUI's connection cannot write: a save it makes
// meanwhile asks for the lock (askToYield, from its busy handler), and the
// part is committed after the row being stored, so that the save waits for
// one row, not for a part.
class ImportRowWriter : public QObject {
    Q_OBJECT

public:
    // What a part stores before its commit.
    static constexpr qint64 kPartBytes = 12 << 20;
    // What one cue adds to the file, its row, its playlist row and their
    // index entries, when nothing larger comes with it.
    static constexpr qint64 kCueBytes = 512;
    // Cues deleted per transaction when an import is taken back.
    static constexpr int kCuesRemovedPerPart = 500;

    // Opens its own connection to databasePath on its thread; the cues go
    // into playlistId at song orders 0, 1, 2, ...
    ImportRowWriter(const QString& databasePath, int playlistId);
    // Stops the thread once its work is over; what it was not asked to take
    // back stays.
    ~ImportRowWriter() override;
    ImportRowWriter(const ImportRowWriter&) = delete;
    ImportRowWriter& operator=(const ImportRowWriter&) = delete;

    // GUI thread: more cues, in the playlist's order.
    void add(std::vector<ImportedCueRows> rows);
    // No cue comes after those added.
    void noMoreRows();
    // Stops storing and takes back every cue stored, then the playlist's row
    // and its mark.
    void discard();
    // The cues added and not stored yet.
    qsizetype pending() const;
    qsizetype storedCount() const { return m_stored.load(); }
    // All the work asked for is over: every cue stored and committed (after
    // noMoreRows), the playlist taken back (after discard), or a failure.
    bool isDone() const { return m_done.load(); }
    void waitUntilDone();
    bool failed() const { return m_failed.load(); }
    // After isDone(): the new cues' ids in the order they were added, -1
    // for a cue the database refused.
    QList<int> ids() const;

    // Called by the other connections' busy handlers: a writer waits for the
    // lock; the open part is committed after its current row.
    static void askToYield();
    // Tests look at the database while an import is being stored: each row
    // then takes at least this long.
    static void setRowPauseForTests(int microseconds);

Q_SIGNALS:
    // Emitted on the writer's thread every few ms while cues are stored, and
    // when the work is done.
    void progressed();

private:
    void run();
    bool open();
    void closeConnection();
    bool exec(const char* sql);
    bool beginPart();
    bool commitPart();
    void rollbackPart();
    // Lets a connection waiting for the lock in (or a test watch the rows
    // go in one by one): waits on this thread, ended by a stop.
    void stayOut(std::chrono::microseconds pause);
    bool storeRows(const ImportedCueRows& rows);
    bool takeBack();
    void setDone();

    const QString m_path;
    const int m_playlistId;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insertCue = nullptr;
    sqlite3_stmt* m_insertMember = nullptr;
    sqlite3_stmt* m_insertVolumePoint = nullptr;
    sqlite3_stmt* m_insertPanPoint = nullptr;
    sqlite3_stmt* m_insertWaveform = nullptr;
    // Each cue's rows go in a savepoint of their own: a cue the database
    // refuses is left out, the others stay.
    sqlite3_stmt* m_beginRow = nullptr;
    sqlite3_stmt* m_endRow = nullptr;
    sqlite3_stmt* m_undoRow = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_doneWake;
    std::deque<ImportedCueRows> m_queue;
    bool m_noMoreRows = false;
    bool m_discard = false;
    bool m_stopping = false;
    QList<int> m_ids;

    std::atomic<qsizetype> m_stored{0};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_failed{false};
    bool m_partOpen = false;
    qint64 m_order = 0;  // the next stored cue's song order
    qint64 m_partBytes = 0;
    // A standard thread: its join is what ThreadSanitizer sees as the end of
    // the thread before the members it used are destroyed.
    std::thread m_thread;
};
