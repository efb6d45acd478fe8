/*
 * Tests TrackListClipboard over f.table and f.registry, with the track list's side replaced by
 * lambdas. init builds a fresh clipboard after loading four cues into playlist and one into other.
 * Its Sources lambdas read the busy field and the current playlist, and they log every callback
 * into calls. Each selection request is stored in selected with its cues and scroll flag. Each
 * test then copies, pastes and compares the stored order, the callback log and the status texts.
 */
#include "TrackListFixture.h"
#include "lists/TrackListClipboard.h"

#include <QSignalSpy>
#include <QtTest>

// Copy and paste on their own, over a real table and registry: what a paste
// stores, what it asks of the track list (the table refreshed once, the
// registry's reports held back while the copies are committed), and a paste
// refused while the track list is busy.
class TrackListClipboardTest : public QObject {
    Q_OBJECT

private:
    TrackListFixture f;
    // Both playlist ids are set in init; -1 only holds until then.
    int playlist = -1;
    int other = -1;
    QList<Cue*> cues;
    std::unique_ptr<TrackListClipboard> clipboard;
    // busy is what both the busy source and the refusal check return; bulk holds the last state
    // the clipboard asked for.
    bool busy = false;
    bool bulk = false;
    // The callbacks in the order the clipboard made them, which the tests compare as a whole.
    QStringList calls;
    QList<QPair<QList<Cue*>, bool>> selected;

    // Lists the names in the registry's order for a playlist; it dereferences every getCue result,
    // so each id must already be loaded.
    QStringList storedNames(int playlistId) const
    {
        QStringList names;
        for (int id : f.registry->getPlaylistCueIds(playlistId))
            names.append(f.registry->getCue(id)->name());
        return names;
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pasteStoresCopiesAndRefreshesOnce_data();
    void pasteStoresCopiesAndRefreshesOnce();
    void copyTakesTheSourcesSettings();
    void busyRefusesThePaste();
};

void TrackListClipboardTest::initTestCase()
{
    QVERIFY(f.initDatabase());
}

void TrackListClipboardTest::init()
{
    f.setUp();
    playlist = f.newPlaylist();
    other = f.newPlaylist("other");
    cues = f.addCues(playlist, 4);
    QVERIFY(!cues.contains(nullptr));
    QVERIFY(f.addCue(other, "o0.wav"));
    f.trackList->loadPlaylist(playlist);
    busy = false;
    bulk = false;
    calls.clear();
    selected.clear();
    // The lambdas are matched to Sources by position: current playlist, its cues, busy state,
    // refusal check, bulk switch, refresh, play-order update and selection of the pasted cues.
    clipboard = std::make_unique<TrackListClipboard>(
        f.table.get(), f.registry.get(),
        TrackListClipboard::Sources{[this] { return playlist; },
                                    [this] { return f.trackList->cues(); },
                                    [this] { return busy; },
                                    [this] {
                                        calls.append("refuse?");
                                        return busy;
                                    },
                                    [this](bool on) {
                                        bulk = on;
                                        calls.append(on ? "bulk on" : "bulk off");
                                    },
                                    [this] { calls.append("refresh"); },
                                    [this] { calls.append("play order"); },
                                    [this](const QList<Cue*>& list, bool scroll) { selected.append({list, scroll}); }});
}

void TrackListClipboardTest::cleanup()
{
    // The clipboard is destroyed first, so it never outlives the table and registry it was given.
    clipboard.reset();
    f.tearDown();
}

void TrackListClipboardTest::pasteStoresCopiesAndRefreshesOnce_data()
{
    QTest::addColumn<bool>("toOther");  // pasteCues into the other playlist, else the menu's paste
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expectedCalls");

    // Rows 0 and 2 are copied and pasted after the last selected row, row 2. That turns c0 c1 c2
    // c3 into c0 c1 c2 c0 c2 c3 and asks for a refusal check, a bulk change, a refresh and a new
    // play order.
    QTest::newRow("menu paste after the selected row")
        << false << QStringList{"c0", "c1", "c2", "c0", "c2", "c3"}
        << QStringList{"refuse?", "bulk on", "bulk off", "refresh", "play order"};
    // pasteCues at position 1 of other puts the copies after o0; it skips the refusal check and
    // does not touch the shown table.
    QTest::newRow("into another playlist: the table is left alone")
        << true << QStringList{"o0", "c0", "c2"} << QStringList{"bulk on", "bulk off"};
}

void TrackListClipboardTest::pasteStoresCopiesAndRefreshesOnce()
{
    QFETCH(bool, toOther);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expectedCalls);
    // Row 2 is selected before row 0, so a copy kept in selection order would give c2, c0 instead
    // of the expected row order.
    f.table->selectionModel()->select(f.cell(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    f.table->selectionModel()->select(f.cell(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QSignalSpy status(clipboard.get(), &TrackListClipboard::statusMessage);
    clipboard->onCopySelected();
    QCOMPARE(clipboard->copiedCues(), (QList<Cue*>{cues[0], cues[2]}));  // in row order

    // The registry reports every copy as it is committed: always within the bulk change.
    QList<bool> bulkAtReport;
    // The lambda records whether the bulk change is on at each cueCreated report; both reports
    // must see true.
    connect(f.registry.get(), &CueManager::cueCreated, clipboard.get(), [&] { bulkAtReport.append(bulk); });
    bool busyWhileRunning = false;
    // The lambda records the busy state at the moment the batch starts; afterwards it must be
    // false again.
    connect(clipboard.get(), &TrackListClipboard::batchOperationStarted, clipboard.get(),
            [&] { busyWhileRunning = clipboard->isBusy(); });
    QList<Cue*> created;
    if (toOther) {
        QCOMPARE(clipboard->pasteCues(clipboard->copiedCues(), other, 1, &created), 2);
    } else {
        clipboard->onPasteCues();
        QCOMPARE(selected.size(), 1);
        created = selected.first().first;
        QVERIFY(selected.first().second);  // scrolled to
    }
    QCOMPARE(storedNames(toOther ? other : playlist), stored);
    QCOMPARE(calls, expectedCalls);
    QCOMPARE(bulkAtReport, (QList<bool>{true, true}));
    QVERIFY(busyWhileRunning);
    QVERIFY(!clipboard->isBusy());
    QCOMPARE(created.size(), 2);
    QVERIFY(created[0] != cues[0] && created[0]->filePath() == cues[0]->filePath());
    // The first text is always the copy message; the paste message follows only for the menu
    // paste.
    QCOMPARE(f.texts(status).first(), QString("已复制 2 个Cue"));
    if (!toOther)
        QCOMPARE(f.texts(status).last(), QString("已粘贴 2 个Cue"));
}

void TrackListClipboardTest::copyTakesTheSourcesSettings()
{
    Cue* source = cues[1];
    source->setAlias("alias");
    source->setRemark("remark");
    source->setVolumeA(70);
    source->setPreWait(1500);
    source->setLoopCount(3);
    source->setFadeEnabled(true);
    source->setFadeDurations(2000, 3000);
    source->setColor("#123456");
    QList<Cue*> created;
    // Position -1 appends the copy after c3, so the last stored name is the source's own name.
    QCOMPARE(clipboard->pasteCues({source}, playlist, -1, &created), 1);
    QCOMPARE(created.size(), 1);
    Cue* copy = created.first();
    QCOMPARE(copy->name(), source->name());
    QCOMPARE(copy->alias(), QString("alias"));
    QCOMPARE(copy->remark(), QString("remark"));
    QCOMPARE(copy->volumeA(), 70);
    QCOMPARE(copy->preWaitMs(), 1500);
    QCOMPARE(copy->loopCount(), 3);
    QVERIFY(copy->fadeEnabled());
    QCOMPARE(copy->fadeInMs(), qint64(2000));
    QCOMPARE(copy->fadeOutMs(), qint64(3000));
    QCOMPARE(copy->color(), source->color());
    QCOMPARE(storedNames(playlist).last(), QString("c1"));
}

void TrackListClipboardTest::busyRefusesThePaste()
{
    f.table->selectRow(0);
    clipboard->onCopySelected();
    busy = true;
    const QStringList before = storedNames(playlist);
    // While busy, pasteCues returns 0 and stores nothing. onPasteCues asks the refusal check once
    // and stops there, with no bulk change, no refresh and no selection.
    QCOMPARE(clipboard->pasteCues(clipboard->copiedCues(), playlist, -1), 0);
    clipboard->onPasteCues();
    QCOMPARE(storedNames(playlist), before);
    QCOMPARE(calls, QStringList{"refuse?"});
    QVERIFY(selected.isEmpty());
}

QTEST_MAIN(TrackListClipboardTest)
#include "TrackListClipboardTest.moc"
