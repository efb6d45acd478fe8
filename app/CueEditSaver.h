#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class Cue;
class DatabaseManager;

// Stores the operator's edits of cues as they are made, not when the
// selection moves on: a cue changed in the settings bar or the waveform view
// is saved kStoreDelayMs after its first unsaved change. Changes made in the
// meantime go into the same save, so a slider dragged through fifty values
// costs a save or two of a few rows, and a program that is killed loses at
// most the last half second of editing.
class CueEditSaver : public QObject {
    Q_OBJECT

public:
    static constexpr int kStoreDelayMs = 500;

    explicit CueEditSaver(DatabaseManager* database, QObject* parent = nullptr);

    // The cue the settings bar and the waveform view edit (null: none);
    // every change it announces is stored. Edits of the cue watched before
    // are stored on time all the same.
    void watch(Cue* cue);
    // A change a cue does not announce (a cart tile's rename).
    void noteEdited(Cue* cue);
    // Stores every edit still waiting, now.
    void storeNow();
    bool hasPending() const { return !m_pending.isEmpty(); }

private:
    void onStoreTimer();
    // False when the database is inside someone else's transaction (an
    // import storing its cues between repaints): a save would join it and
    // be taken back with it.
    bool mayStore() const;

    DatabaseManager* m_database;
    QPointer<Cue> m_watched;
    QMetaObject::Connection m_watchedChanged;
    QList<QPointer<Cue>> m_pending;
    QTimer m_timer;
};
