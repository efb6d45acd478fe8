/*
 * Builds the setting the playlist-tree tests run in: a temporary folder holds the SQLite database
 * and generated WAV files, a CueManager sits on an AudioEngine driven by FakePlaybackEngine, and
 * start() shows a QTreeView with a GroupedPlaylistManager on it. initDatabase() runs once per test
 * case, then reset() before each test and start() after the test has stored its playlists. The
 * other helpers store playlists and cues, read rows back from the tree's model and from the
 * database, click rows and answer message boxes.
 */
#pragma once

#include "lists/GroupedPlaylistManager.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/PlaylistGroup.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "playback/FakePlaybackEngine.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

// A database in a temporary folder, a cue registry on a transport without a
// device, and the playlist tree shown on a real QTreeView.
class PlaylistTreeFixture {
public:
    QTemporaryDir dir;
    std::unique_ptr<AudioEngine> transport;
    std::unique_ptr<CueManager> cues;
    std::unique_ptr<QTreeView> tree;
    // Owned by tree as its Qt child, so it is destroyed with tree and only nulled here.
    GroupedPlaylistManager* manager = nullptr;  // child of tree

    // One database shared by all tests; reset() empties its tables rather than replacing it.
    static DatabaseManager* db() { return DatabaseManager::instance(); }

    bool initDatabase() { return db()->initialize(dir.filePath("tree.db")); }

    // Empties the database and the settings and builds a fresh registry; the
    // tree is made by start() once the test has stored its playlists.
    void reset()
    {
        // The order matters: the manager goes with the tree before the registry it was handed, and
        // the registry goes before the transport it was built on is replaced.
        manager = nullptr;
        tree.reset();
        cues.reset();
        db()->execute("DROP TRIGGER IF EXISTS refuse_playlist_delete");
        db()->execute("DELETE FROM app_metadata WHERE key GLOB 'unfinished_import:*'");
        for (const char* table : {"playlist_songs", "playlist_groups", "envelope_points", "pan_envelope_points",
                                  "waveform_data", "songs"})
            db()->execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        // Settings are cleared too, so none saved by one test reaches the next.
        QSettings().clear();
        transport = std::make_unique<AudioEngine>(new FakePlaybackEngine());
        cues = std::make_unique<CueManager>(transport.get());
    }

    bool start()
    {
        tree = std::make_unique<QTreeView>();
        tree->resize(260, 420);
        // The tree is both parent and view of the manager; cues.get() stays valid because reset()
        // drops the manager before the registry.
        manager = new GroupedPlaylistManager(tree.get(), nullptr, tree.get(), cues.get());
        tree->show();
        // False when the window is not exposed in time, which init() turns into a failed QVERIFY.
        return QTest::qWaitForWindowExposed(tree.get());
    }

    int newPlaylist(const QString& name, int playMode = 1, const QString& groupTag = {}, bool header = false)
    {
        PlaylistGroup group;
        group.name = name;
        group.playMode = playMode;
        group.groupTag = groupTag;
        group.isGroupHeader = header;
        int sortOrder = 0;
        // The next sort order puts the playlist last; the insert fills group.id, and -1 is
        // returned when it fails.
        db()->getNextGroupSortOrder(sortOrder);
        return db()->insertPlaylistGroup(group, sortOrder) ? group.id : -1;
    }

    QString audioFile(const QString& name)
    {
        const QString path = dir.filePath(name + ".wav");
        // Each name's file is written once and then reused.
        if (!QFile::exists(path)) {
            TestAudio::WavSpec spec;
            spec.seconds = 0.2;
            TestAudio::writeWav(path, spec);
        }
        return path;
    }

    // A stored cue in the registry, appended to the playlist.
    Cue* addCue(int playlistId, const QString& name)
    {
        Cue* cue = cues->createCue(audioFile(name));
        // Callers get null when the registry cannot create the cue.
        if (!cue)
            return nullptr;
        cue->setDuration(10000);
        cue->setLoopRange(0, 10000, true);
        cue->saveToDatabase(true);
        cues->addCueToPlaylist(cue, playlistId, -1);
        return cue;
    }

    // A stored cue that is not in memory, as an import leaves it.
    int addStoredCue(int playlistId, const QString& name)
    {
        // The Cue lives on the stack and is gone on return, so only its database rows remain, as
        // an import leaves them.
        Cue cue(-1, name, audioFile(name));
        cue.setDuration(8000);
        cue.setAlias(name + " alias");
        if (!cue.saveToDatabase(true))
            return -1;
        QList<int> ids;
        db()->getPlaylistSongIds(playlistId, ids);
        // The position is the playlist's current song count, so the cue goes last: with 2 ids
        // stored it is inserted at 2.
        db()->insertPlaylistSong(playlistId, cue.id(), int(ids.size()));
        cue.clearDirty();
        return cue.id();
    }

    // Null when the tree's model is not a QStandardItemModel.
    QStandardItemModel* model() const { return qobject_cast<QStandardItemModel*>(tree->model()); }

    // Top-level rows only: item(row) reads column 0 under the root.
    QStringList rowNames() const
    {
        QStringList names;
        for (int row = 0; row < model()->rowCount(); ++row)
            names.append(model()->item(row)->text());
        return names;
    }
    QList<int> rowIds() const
    {
        QList<int> ids;
        for (int row = 0; row < model()->rowCount(); ++row)
            ids.append(model()->item(row)->data(GroupedPlaylistManager::PlaylistIdRole).toInt());
        return ids;
    }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex& index : tree->selectionModel()->selectedRows())
            rows.append(index.row());
        // Sorted so comparisons do not depend on the order in which the selection model lists its
        // rows.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    QStringList storedNames() const
    {
        QList<PlaylistGroup> groups;
        db()->loadAllPlaylistGroups(groups);
        QStringList names;
        for (const PlaylistGroup& g : groups)
            names.append(g.name);
        return names;
    }
    int storedCueCount() const
    {
        QSqlQuery query = db()->execute("SELECT COUNT(*) FROM songs");
        // -1 when the query yields no row.
        return query.next() ? query.value(0).toInt() : -1;
    }

    QPoint rowCenter(int row) const { return tree->visualRect(model()->index(row, 0)).center(); }

    void clickRow(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, rowCenter(row));
    }

    // Runs trigger, answers the first modal box it opens and returns the
    // box's title and text ("title/text"; empty when none opened).
    static QString answerMessageBox(const std::function<void()>& trigger)
    {
        // Stays empty when no modal box appears.
        QString seen;
        QTimer closer;
        closer.setInterval(20);
        // The timer keeps firing inside a modal box's own event loop, so it can close a box opened
        // by trigger while trigger is still blocked in it.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->windowTitle() + "/" + box->text();
                box->close();
            }
        });
        closer.start();
        trigger();
        // After trigger returns, 50 ms of events give the 20 ms timer about two more ticks to find
        // a box that was opened without blocking.
        QTest::qWait(50);
        return seen;
    }
};
