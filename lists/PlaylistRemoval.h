#pragma once

#include <QList>
#include <QObject>
#include <QString>

class CueManager;
class DatabaseManager;
class QTimer;

// Deletes playlists with all their cues without holding the window. The
// playlists are marked first, in one short transaction: from then on they
// are not listed, and a start after a kill removes what is left of them (as
// of an import that did not finish). Their cues then go a few at a time
// between events, each slice of a few milliseconds a transaction of its own,
// and leave the registry as their rows go; the playlist rows go last. A
// whole playlist held the window for 14 to 18 s at 20 000 cues in one
// transaction.
class PlaylistRemoval : public QObject {
    Q_OBJECT

public:
    // The work a slice may take: half a 16 ms frame.
    static constexpr qint64 kSliceNs = 8'000'000;
    // Cues deleted per statement: a cue takes its rows in four tables along.
    static constexpr int kCuesPerStep = 20;
    static constexpr int kFirstSliceDelayMs = 50;

    PlaylistRemoval(CueManager* registry, DatabaseManager* db, QObject* parent = nullptr);

    // Marks the playlists as going and starts removing them. False when they
    // could not be marked (nothing changed; *error says why).
    bool remove(const QList<int>& playlistIds, QString* error = nullptr);
    bool isRemoving() const { return !m_playlists.isEmpty(); }

Q_SIGNALS:
    // Every playlist handed over is gone from the database, or could not be
    // (a failed write): its mark stays and the next start removes the rest.
    void finished(bool removed);

private:
    void onSlice();
    // Deletes some cues of the first playlist; false on a failed write.
    bool removeSome(bool* playlistDone);

    CueManager* m_registry;
    DatabaseManager* m_db;
    QList<int> m_playlists;  // front first
    QList<int> m_gone;       // cues whose rows the slice deleted
    QTimer* m_slices;
};
