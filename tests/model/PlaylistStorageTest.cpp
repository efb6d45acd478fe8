/*
 * Tests playlist storage through DatabaseManager and Cue: playlist groups and their sort order,
 * the playlist_songs rows that give each cue its song_order, and the opening of a gap for new
 * cues. init points the shared DatabaseManager at a new database file for every test, so no test
 * sees another's rows. The helpers build playlists and stored cues and read the raw (song_id,
 * song_order) rows, so a test can check the numbers that were written as well as the order the
 * manager returns.
 */
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "support/LogCapture.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// Playlists, their order in the tree and the order of their cues.
class PlaylistStorageTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Raised by init before each test, so the files are named playlists-1.db, playlists-2.db and
    // so on, one per test.
    int m_file = 0;
    // Owns the cues that newCue makes, so the Cue pointers it hands out stay valid until cleanup
    // clears the list.
    std::vector<std::unique_ptr<Cue>> m_cues;
    DatabaseManager* db() { return DatabaseManager::instance(); }

    // Returns the id that insertPlaylistGroup writes into the group, or -1 when the insert fails;
    // callers do not check for -1.
    int newPlaylist(const QString& name, int sortOrder = 0)
    {
        PlaylistGroup group;
        group.name = name;
        return db()->insertPlaylistGroup(group, sortOrder) ? group.id : -1;
    }
    // The save's result is not checked; a cue whose save failed keeps id -1.
    Cue* newCue()
    {
        m_cues.push_back(std::make_unique<Cue>(-1, "c", "/nowhere/c.wav"));
        m_cues.back()->saveToDatabase(false);
        return m_cues.back().get();
    }
    // (cue id, order) pairs of a playlist by order.
    QList<QPair<int, int>> orders(int playlistId)
    {
        QList<QPair<int, int>> result;
        // song_id breaks ties in song_order, so rows that share an order still come back in a
        // fixed sequence.
        QSqlQuery query = db()->execute(
            "SELECT song_id, song_order FROM playlist_songs WHERE playlist_id = ? ORDER BY song_order, song_id",
            {playlistId});
        while (query.next())
            result.append({query.value(0).toInt(), query.value(1).toInt()});
        return result;
    }

private Q_SLOTS:
    void init();
    void cleanup();
    void sortOrderOfTheNextPlaylist();
    void insertThenUpdateKeepsSortOrder();
    void playlistsLoadBySortOrderThenId();
    void treeOrderIsOneTransaction();
    void addToPlaylistShiftsLaterCues_data();
    void addToPlaylistShiftsLaterCues();
    void cueBelongsToOnePlaylistOnly();
    void removeLeavesAGap();
    void rewriteRenumbersOrRollsBack();
    void singleOrderUpdateNeedsTheRow();
    void deletingAPlaylistKeepsItsCues();
    void readersClearTheirOutputs();
    void gapBeforeAPosition_data();
    void gapBeforeAPosition();
};

void PlaylistStorageTest::init()
{
    QVERIFY(db()->initialize(m_dir.filePath(QStringLiteral("playlists-%1.db").arg(++m_file))));
}

void PlaylistStorageTest::cleanup()
{
    m_cues.clear();
}

void PlaylistStorageTest::sortOrderOfTheNextPlaylist()
{
    // Starts at -5, not 0, so the first check proves the call wrote 0 for an empty table.
    int next = -5;
    QVERIFY(db()->getNextGroupSortOrder(next));
    QCOMPARE(next, 0);
    newPlaylist("a", 0);
    newPlaylist("b", 1);
    newPlaylist("c", 5);
    QVERIFY(db()->getNextGroupSortOrder(next));
    // One past the highest sort order (5 + 1), not the number of playlists (3).
    QCOMPARE(next, 6);
}

void PlaylistStorageTest::insertThenUpdateKeepsSortOrder()
{
    PlaylistGroup group;
    group.name = "Act 1";
    group.playMode = 3;
    QVERIFY(db()->insertPlaylistGroup(group, 4));
    QVERIFY(group.id > 0);
    group.name = "Act One";
    group.currentIndex = 2;
    // The group already has an id, so this updates its fields; the sort order given here (9) is
    // not applied, and the check below still finds 4.
    QVERIFY(db()->insertPlaylistGroup(group, 9));  // stored already: an update
    QList<PlaylistGroup> groups;
    QVERIFY(db()->loadAllPlaylistGroups(groups));
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0].name, QString("Act One"));
    QCOMPARE(groups[0].playMode, 3);
    QCOMPARE(groups[0].currentIndex, 2);
    QSqlQuery order = db()->execute("SELECT sort_order FROM playlist_groups WHERE id = ?", {group.id});
    QVERIFY(order.next());
    QCOMPARE(order.value(0).toInt(), 4);
}

void PlaylistStorageTest::playlistsLoadBySortOrderThenId()
{
    const int one = newPlaylist("one", 1);
    const int two = newPlaylist("two", 1);
    const int three = newPlaylist("three", 0);
    QList<PlaylistGroup> groups;
    QVERIFY(db()->loadAllPlaylistGroups(groups));
    QCOMPARE(groups.size(), 3);
    // "three" has sort order 0 and comes first; "one" and "two" share order 1 and come back by id,
    // in the order they were made.
    QCOMPARE((QList<int>{groups[0].id, groups[1].id, groups[2].id}), (QList<int>{three, one, two}));
}

void PlaylistStorageTest::treeOrderIsOneTransaction()
{
    const int a = newPlaylist("a", 0);
    const int b = newPlaylist("b", 1);
    QVERIFY(db()->updatePlaylistGroupOrder({b, a}));
    QList<PlaylistGroup> groups;
    QVERIFY(db()->loadAllPlaylistGroups(groups));
    QCOMPARE(groups[0].id, b);

    QVERIFY(db()->beginTransaction());
    // Refused while the caller's transaction is open; after the rollback the earlier order, b
    // before a, still stands.
    QVERIFY(!db()->updatePlaylistGroupOrder({a, b}));  // the caller's transaction is open
    QVERIFY(db()->rollbackTransaction());
    QVERIFY(db()->loadAllPlaylistGroups(groups));
    QCOMPARE(groups[0].id, b);
}

void PlaylistStorageTest::addToPlaylistShiftsLaterCues_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QList<int>>("expectedOrderOfNew");  // index of the new cue among the four
    QTest::newRow("middle") << 1 << QList<int>{1};
    QTest::newRow("front") << 0 << QList<int>{0};
    // With three cues stored, a negative position and a position past the end (7) both append at
    // index 3.
    QTest::newRow("negative appends") << -1 << QList<int>{3};
    QTest::newRow("past end appends") << 7 << QList<int>{3};
}

void PlaylistStorageTest::addToPlaylistShiftsLaterCues()
{
    QFETCH(int, position);
    QFETCH(QList<int>, expectedOrderOfNew);
    const int playlist = newPlaylist("p");
    Cue* c10 = newCue();
    Cue* c11 = newCue();
    Cue* c12 = newCue();
    // Gives the three cues orders 0, 1 and 2.
    QVERIFY(db()->updatePlaylistSongOrder(playlist, QList<int>{c10->id(), c11->id(), c12->id()}));
    Cue* c13 = newCue();
    QVERIFY(c13->addToPlaylist(playlist, position));

    QList<int> ids;
    QVERIFY(db()->getPlaylistSongIds(playlist, ids));
    QList<int> expected{c10->id(), c11->id(), c12->id()};
    expected.insert(expectedOrderOfNew.first(), c13->id());
    QCOMPARE(ids, expected);
    const auto rows = orders(playlist);
    // For example, inserting at 1 into orders 0, 1, 2 gives the new cue 1 and moves the later two
    // to 2 and 3.
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i].second, i);  // contiguous here: every later cue moved one up

    // Returns true and leaves every order as it was, even with a different position.
    QVERIFY(c11->addToPlaylist(playlist, 0));  // already a member: nothing changes
    QCOMPARE(orders(playlist), rows);
}

void PlaylistStorageTest::cueBelongsToOnePlaylistOnly()
{
    const int first = newPlaylist("first");
    const int second = newPlaylist("second");
    Cue* a = newCue();
    Cue* b = newCue();
    Cue* moving = newCue();
    QVERIFY(a->addToPlaylist(second, -1));
    QVERIFY(b->addToPlaylist(second, -1));
    QVERIFY(moving->addToPlaylist(first, 0));
    const auto before = orders(second);

    LogCapture log;
    // moving is already in first; one membership per cue is enforced by a UNIQUE constraint, so
    // the insert fails and the three messages are logged.
    QVERIFY(!moving->addToPlaylist(second, 0));
    QVERIFY(log.contains("SQL exec failed:"));
    QVERIFY(log.contains("UNIQUE constraint failed"));
    QVERIFY(log.contains("Cue::addToPlaylist - Failed to insert playlist song"));
    // The failed add leaves the target playlist exactly as it was.
    QCOMPARE(orders(second), before);
    QCOMPARE(moving->getPlaylistIds(), QList<int>{first});

    // Once moving has left first, the same add to second succeeds.
    QVERIFY(moving->removeFromPlaylist(first));
    QVERIFY(moving->addToPlaylist(second, 0));
    QCOMPARE(moving->getPlaylistIds(), QList<int>{second});
}

void PlaylistStorageTest::removeLeavesAGap()
{
    const int playlist = newPlaylist("p");
    Cue* a = newCue();
    Cue* b = newCue();
    Cue* c = newCue();
    for (Cue* cue : {a, b, c})
        QVERIFY(cue->addToPlaylist(playlist, -1));
    QVERIFY(b->removeFromPlaylist(playlist));
    // The remaining rows are not renumbered: c keeps order 2, leaving a gap at 1.
    QCOMPARE(orders(playlist), (QList<QPair<int, int>>{{a->id(), 0}, {c->id(), 2}}));
    QVERIFY(b->removeFromPlaylist(playlist));  // not a member: still fine

    Cue unstored;
    LogCapture log;
    // A default-constructed Cue has id -1 and is refused, as is playlist id 0, both with a log
    // message rather than a query.
    QVERIFY(!unstored.removeFromPlaylist(playlist));
    QVERIFY(!a->removeFromPlaylist(0));
    QVERIFY(unstored.getPlaylistIds().isEmpty());
    QVERIFY(log.contains("Cue::removeFromPlaylist - Invalid cue id: -1"));
    QVERIFY(log.contains("Cue::removeFromPlaylist - Invalid playlist id: 0"));
}

void PlaylistStorageTest::rewriteRenumbersOrRollsBack()
{
    const int playlist = newPlaylist("p");
    Cue* c10 = newCue();
    Cue* c11 = newCue();
    Cue* c12 = newCue();
    QVERIFY(db()->updatePlaylistSongOrder(playlist, QList<int>{c10->id(), c11->id(), c12->id()}));
    QVERIFY(db()->updatePlaylistSongOrder(playlist, QList<int>{c12->id(), c10->id(), c11->id()}));
    QCOMPARE(orders(playlist), (QList<QPair<int, int>>{{c12->id(), 0}, {c10->id(), 1}, {c11->id(), 2}}));

    const auto before = orders(playlist);
    LogCapture log;
    // The second c12 fails to insert at order 1, and the whole rewrite rolls back, leaving no
    // transaction open.
    QVERIFY(!db()->updatePlaylistSongOrder(playlist, QList<int>{c12->id(), c12->id()}));
    QVERIFY(log.contains(QStringLiteral("Failed to insert playlist_song: %1 %2 1").arg(playlist).arg(c12->id())));
    QCOMPARE(orders(playlist), before);
    QVERIFY(!db()->isTransactionOpen());

    // An id with no cue row fails the same way, and the stored orders stay untouched.
    QVERIFY(!db()->updatePlaylistSongOrder(playlist, QList<int>{c10->id(), 999999}));  // no such cue
    QCOMPARE(orders(playlist), before);
    QVERIFY(!db()->updatePlaylistSongOrder(4242, QList<int>{c10->id()}));
    QVERIFY(log.contains("playlist_id 4242 does not exist in playlist_groups!"));

    // An empty list succeeds and removes every row of the playlist.
    QVERIFY(db()->updatePlaylistSongOrder(playlist, QList<int>{}));
    QVERIFY(orders(playlist).isEmpty());
}

void PlaylistStorageTest::singleOrderUpdateNeedsTheRow()
{
    const int playlist = newPlaylist("p");
    Cue* cue = newCue();
    LogCapture log;
    // Fails while the playlist has no row for this cue; the update does not insert one.
    QVERIFY(!db()->updatePlaylistSongOrder(playlist, cue->id(), 4));
    QVERIFY(log.contains("updatePlaylistSongOrder (single) - No rows updated for song"));
    QVERIFY(cue->addToPlaylist(playlist, 0));
    QVERIFY(db()->updatePlaylistSongOrder(playlist, cue->id(), 4));
    QCOMPARE(orders(playlist).first().second, 4);
}

void PlaylistStorageTest::deletingAPlaylistKeepsItsCues()
{
    const int doomed = newPlaylist("doomed");
    const int other = newPlaylist("other");
    Cue* cue = newCue();
    QVERIFY(cue->addToPlaylist(doomed, 0));
    // Deleting the playlist removes its membership rows; the cue itself stays and can join another
    // playlist.
    QVERIFY(db()->deletePlaylistGroup(doomed));
    QList<PlaylistGroup> groups;
    QVERIFY(db()->loadAllPlaylistGroups(groups));
    QCOMPARE(groups.size(), 1);
    QVERIFY(cue->getPlaylistIds().isEmpty());
    QVERIFY(cue->addToPlaylist(other, 0));
    // Deleting an id that has no playlist counts as success.
    QVERIFY(db()->deletePlaylistGroup(777));  // no such playlist: no failure
}

void PlaylistStorageTest::readersClearTheirOutputs()
{
    QList<int> ids{1, 2, 3};
    // ids starts out filled and must come back empty for a playlist with no rows.
    QVERIFY(db()->getPlaylistSongIds(555, ids));
    QVERIFY(ids.isEmpty());
    // The stale entry under key 1 must be gone afterwards, which the size check of 1 confirms.
    QMap<int, QList<int>> all{{1, {1}}};
    const int playlist = newPlaylist("p");
    Cue* a = newCue();
    Cue* b = newCue();
    QVERIFY(b->addToPlaylist(playlist, 0));
    // Adding a at position 0 after b moves b to order 1, so a is listed first.
    QVERIFY(a->addToPlaylist(playlist, 0));
    QVERIFY(db()->loadAllPlaylistSongs(all));
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.value(playlist), (QList<int>{a->id(), b->id()}));
}


void PlaylistStorageTest::gapBeforeAPosition_data()
{
    // Orders are written raw through insertPlaylistSong, so a row can hold gaps and ties.
    QTest::addColumn<QList<int>>("stored");  // song_order of cues 0, 1, 2 (gaps and ties as old files hold them)
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("firstOrder");
    QTest::addColumn<QList<int>>("after");  // their song_order afterwards
    QTest::addColumn<int>("known");         // the length the caller holds, or -1

    for (const int known : {-1, 3}) {
        const char* const with = known < 0 ? "" : ", length known";
        // Room for two at the front: first is 0 and every stored cue moves up by 2, from 0, 1, 2
        // to 2, 3, 4.
        QTest::addRow("front%s", with) << QList<int>{0, 1, 2} << 0 << 0 << QList<int>{2, 3, 4} << known;
        QTest::addRow("middle%s", with) << QList<int>{0, 1, 2} << 1 << 1 << QList<int>{0, 3, 4} << known;
        // Position 3 equals the length: first is 3, one past the last order 2, and nothing moves.
        QTest::addRow("end%s", with) << QList<int>{0, 1, 2} << 3 << 3 << QList<int>{0, 1, 2} << known;
        QTest::addRow("negative appends%s", with) << QList<int>{0, 1, 2} << -1 << 3 << QList<int>{0, 1, 2} << known;
        QTest::addRow("past the end appends%s", with) << QList<int>{0, 1, 2} << 9 << 3 << QList<int>{0, 1, 2} << known;
        // Position 2 takes the order of the cue there (9) and moves only that cue by 2, to 11; the
        // gap between 0 and 5 stays.
        QTest::addRow("gaps are kept%s", with) << QList<int>{0, 5, 9} << 2 << 9 << QList<int>{0, 5, 11} << known;
        // Cue 2 ties with cue 1 at order 1, so no gap fits between them: first becomes the
        // position 2, and cue 2 is renumbered to 2 + 2 = 4.
        QTest::addRow("a tie before the place: numbered afresh%s", with)
            << QList<int>{0, 1, 1} << 2 << 2 << QList<int>{0, 1, 4} << known;
    }
    // A length the stored orders do not bear out is counted again.
    QTest::newRow("a wrong length known") << QList<int>{0, 1, 2} << 1 << 1 << QList<int>{0, 3, 4} << 5;
    // Here the tie comes after the place, so both tied cues move by 2 and stay tied at 3.
    QTest::newRow("a tie at the end, length known") << QList<int>{0, 1, 1} << 1 << 1 << QList<int>{0, 3, 3} << 3;
}

void PlaylistStorageTest::gapBeforeAPosition()
{
    QFETCH(QList<int>, stored);
    QFETCH(int, position);
    QFETCH(int, firstOrder);
    QFETCH(QList<int>, after);
    QFETCH(int, known);
    const int playlist = newPlaylist("p");
    QList<Cue*> cues;
    for (int i = 0; i < stored.size(); ++i) {
        cues.append(newCue());
        // Writes the order from the row as it is, gaps and ties included.
        QVERIFY(db()->insertPlaylistSong(playlist, cues[i]->id(), stored[i]));
    }
    int first = -1;
    int length = -1;
    // Asks for room for two cues at the position; known is -1 when the caller does not pass a
    // length.
    QVERIFY(db()->openPlaylistGap(playlist, position, 2, &first, &length, known));
    QCOMPARE(first, firstOrder);
    // length reports the stored count (3) even when the caller passed a wrong one (5).
    QCOMPARE(length, int(stored.size()));
    for (int i = 0; i < cues.size(); ++i) {
        QSqlQuery query = db()->execute("SELECT song_order FROM playlist_songs WHERE song_id = ?", {cues[i]->id()});
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), after[i]);
    }
    // Two new cues in the gap land where the position said.
    Cue* a = newCue();
    Cue* b = newCue();
    QVERIFY(db()->insertPlaylistSong(playlist, a->id(), first));
    QVERIFY(db()->insertPlaylistSong(playlist, b->id(), first + 1));
    QList<int> ids;
    QVERIFY(db()->getPlaylistSongIds(playlist, ids));
    // Maps a negative position or one past the last index to an append at index 3, as the rows
    // above expect.
    const int at = position < 0 || position > 3 ? 3 : position;
    QCOMPARE(ids.indexOf(a->id()), at);
    QCOMPARE(ids.indexOf(b->id()), at + 1);
}

QTEST_GUILESS_MAIN(PlaylistStorageTest)
#include "PlaylistStorageTest.moc"
