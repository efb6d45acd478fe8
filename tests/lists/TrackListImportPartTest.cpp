/*
 * Tests TrackListImport apart from the track list, over the fixture's real registry and database.
 * Every hook the import calls on its owner is a lambda that appends a name to `calls`, so each
 * test compares the exact order of those calls. init rebuilds the fixture, stores a two-cue
 * playlist (c0, c1) and makes a fresh import before each test function; cleanup drops the import
 * before the fixture it points into. Data rows pick the way in, and the test checks the stored
 * order, the calls, the status text and the emitted signals.
 */
#include "TrackListFixture.h"
#include "lists/TrackListImport.h"

#include <QSignalSpy>
#include <algorithm>
#include <QtTest>

// The import on its own, over a real registry: each way in (files, a row, a
// folder, one file) stores its cues in order and asks the track list for
// what follows (the registry's reports held back while they are committed,
// the playlist read again once or the one row refreshed, its peaks queued);
// a file dropped onto a row; nothing without a playlist or while busy.
class TrackListImportPartTest : public QObject {
    Q_OBJECT

private:
    TrackListFixture f;
    // Id of the playlist init stores; storedNames reads its cues back from the registry.
    int playlist = -1;
    // What the import's playlist source returns; -1 makes the import see no shown playlist.
    int shownPlaylist = -1;
    QList<Cue*> cues;
    std::unique_ptr<TrackListImport> import;
    // Answer of the busy hook; true makes every way in stop after asking it.
    bool busy = false;
    // Set by the bulk hook, so a cueCreated handler can sample whether bulk mode was on at that
    // moment.
    bool bulk = false;
    // Returned by the replace hook, choosing between the replaced and refused rows.
    bool replaceWorks = true;
    // Hook names in the order the import called them.
    QStringList calls;
    // Each list handed to the select hook, one entry per call.
    QList<QList<Cue*>> selected;

    // Names in stored playlist order; this assumes every stored id still resolves to a registered
    // cue.
    QStringList storedNames() const
    {
        QStringList names;
        for (int id : f.registry->getPlaylistCueIds(playlist))
            names.append(f.registry->getCue(id)->name());
        return names;
    }
    static QList<QUrl> urls(const QStringList& paths)
    {
        QList<QUrl> list;
        for (const QString& path : paths)
            list.append(QUrl::fromLocalFile(path));
        return list;
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void eachWayInStoresAndReports_data();
    void eachWayInStoresAndReports();
    void droppedFileReplacesTheRowsAudio_data();
    void droppedFileReplacesTheRowsAudio();
    void nothingWithoutPlaylistOrWhileBusy_data();
    void nothingWithoutPlaylistOrWhileBusy();
};

void TrackListImportPartTest::initTestCase()
{
    QVERIFY(f.initDatabase());
}

void TrackListImportPartTest::init()
{
    f.setUp();
    playlist = f.newPlaylist();
    shownPlaylist = playlist;
    cues = f.addCues(playlist, 2);
    QVERIFY(!cues.contains(nullptr));
    busy = false;
    bulk = false;
    replaceWorks = true;
    calls.clear();
    selected.clear();
    // Builds a hook that only logs its name; the inner lambda captures the pointer by value, so
    // each hook keeps its own text.
    auto record = [this](const char* call) { return [this, call] { calls.append(QString::fromLatin1(call)); }; };
    import = std::make_unique<TrackListImport>(
        f.table.get(), f.registry.get(),
        TrackListImport::Sources{[this] { return f.ui; },
                                 [this] { return shownPlaylist; },
                                 [this] { return QList<Cue*>{cues[0]}; },
                                 [this] {
                                     // Every way in asks this first, even without a playlist,
                                     // which is why a refused import logs exactly this one call.
                                     calls.append("refuse?");
                                     return busy;
                                 },
                                 [this](bool on) {
                                     bulk = on;
                                     calls.append(on ? "bulk on" : "bulk off");
                                 },
                                 [this] {
                                     // Read again after the files are in: the import is over by then.
                                     calls.append(import->isBusy() ? "reload while busy" : "reload");
                                 },
                                 record("refresh"),
                                 record("durations"),
                                 [this](Cue* cue) { calls.append("parse " + cue->name()); },
                                 record("play order"),
                                 [this](const QList<Cue*>& list, int) { selected.append(list); },
                                 [this](Cue* cue, const QString& path) {
                                     // Only the file name is logged, so expectations do not depend
                                     // on the temporary folder's path.
                                     calls.append("replace " + cue->name() + " by " + QFileInfo(path).fileName());
                                     return replaceWorks;
                                 },
                                 {},  // the shown list is not the playlist: it is read again
                                 [this](bool held) { calls.append(held ? "hold" : "release"); }});
}

void TrackListImportPartTest::cleanup()
{
    import.reset();
    f.tearDown();
}

void TrackListImportPartTest::eachWayInStoresAndReports_data()
{
    // `way` picks the entry point in the test: urls, row, folder, or anything else for one file.
    QTest::addColumn<QString>("way");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<QString>("message");

    // The shown playlist's own work waits while the files are stored.
    const QStringList added{"refuse?", "hold", "bulk on", "bulk off", "release", "reload", "play order"};
    // Each stored list begins with the two cues init made; appending puts a and b after them.
    QTest::newRow("files") << "urls" << QStringList{"c0", "c1", "a", "b"} << added << "成功添加 2 个文件";
    // Row 1 is between c0 and c1, so the two files land there in the order given.
    QTest::newRow("files before row 1") << "row" << QStringList{"c0", "a", "b", "c1"} << added
                                        << "已在位置 1 插入 2 个文件";
    QTest::newRow("a folder") << "folder" << QStringList{"c0", "c1", "a", "b"} << added << "从文件夹添加了 2 个文件";
    // One file skips the hold, release and full reload: only its row is refreshed, durations read
    // and its peaks queued by name.
    QTest::newRow("one file") << "file" << QStringList{"c0", "c1", "a"}
                              << QStringList{"refuse?", "bulk on", "bulk off", "refresh", "durations", "parse a",
                                             "play order"}
                              << "已添加: a";
}

void TrackListImportPartTest::eachWayInStoresAndReports()
{
    QFETCH(QString, way);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expectedCalls);
    QFETCH(QString, message);
    // Both placeholders go into "in" so the folder row finds exactly a and b.
    QDir().mkpath(f.transport.dir.filePath("in"));
    const QString a = f.placeholder("in/a.wav");
    const QString b = f.placeholder("in/b.wav");
    QList<bool> bulkAtReport;
    connect(f.registry.get(), &CueManager::cueCreated, import.get(), [&] { bulkAtReport.append(bulk); });
    QSignalSpy status(import.get(), &TrackListImport::statusMessage);
    QSignalSpy imported(import.get(), &TrackListImport::cuesImported);

    if (way == "urls")
        import->importUrls(urls({a, b}));
    else if (way == "row")
        import->insertUrlsAt(urls({a, b}), 1);
    else if (way == "folder")
        import->importFolder(f.transport.dir.filePath("in"));
    else
        import->importFile(a);

    QStringList got = storedNames();
    // The walk's order is not fixed, so only the new names past the two init cues are sorted.
    if (way == "folder")  // in the order the walk met them
        std::sort(got.begin() + 2, got.end());
    QCOMPARE(got, stored);
    QCOMPARE(calls, expectedCalls);
    // stored.size() - 2 is the number of new cues, for example 4 - 2 = 2 for the files row and 3 -
    // 2 = 1 for one file.
    QCOMPARE(bulkAtReport, QList<bool>(stored.size() - 2, true));
    QCOMPARE(f.texts(status), QStringList{message});
    QCOMPARE(imported.size(), 1);
    // The shown-cues source returns only cues[0], so the signal carries exactly that list.
    QCOMPARE(imported.first().at(0).value<QList<Cue*>>(), QList<Cue*>{cues[0]});  // the shown cues
    // Only cues put in at a row are selected: the new ones.
    QCOMPARE(selected.size(), way == "row" ? 1 : 0);
    if (way == "row")
        QCOMPARE(selected.first().size(), 2);
    QVERIFY(!import->isBusy());
    QVERIFY(!import->importProgressDialog());
}

void TrackListImportPartTest::droppedFileReplacesTheRowsAudio_data()
{
    QTest::addColumn<bool>("works");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<QString>("message");
    // The drop targets c1; a successful replace is followed by a row refresh and a parse of that
    // cue.
    QTest::newRow("replaced") << true << QStringList{"refuse?", "replace c1 by new.wav", "refresh", "parse c1"}
                              << "已替换: c1";
    // A failed replace calls nothing further and reports the failure text instead.
    QTest::newRow("refused") << false << QStringList{"refuse?", "replace c1 by new.wav"} << "替换失败";
}

void TrackListImportPartTest::droppedFileReplacesTheRowsAudio()
{
    QFETCH(bool, works);
    QFETCH(QStringList, expectedCalls);
    QFETCH(QString, message);
    replaceWorks = works;
    QSignalSpy status(import.get(), &TrackListImport::statusMessage);
    import->replaceDroppedFile(cues[1], f.placeholder("new.wav"));
    QCOMPARE(calls, expectedCalls);
    QCOMPARE(f.texts(status), QStringList{message});
}

void TrackListImportPartTest::nothingWithoutPlaylistOrWhileBusy_data()
{
    QTest::addColumn<bool>("noPlaylist");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("files, no playlist") << true << "urls" << QStringList{"请先选中一个歌单！"};
    QTest::newRow("one file, no playlist") << true << "file" << QStringList{"请先选中一个歌单！"};
    QTest::newRow("files while busy") << false << "urls" << QStringList{};
    QTest::newRow("dropped file while busy") << false << "replace" << QStringList{};
}

void TrackListImportPartTest::nothingWithoutPlaylistOrWhileBusy()
{
    QFETCH(bool, noPlaylist);
    QFETCH(QString, way);
    QFETCH(QStringList, messages);
    // Each row tests one refusal only: either no shown playlist or the busy answer, never both.
    if (noPlaylist)
        shownPlaylist = -1;
    else
        busy = true;
    // Counting rows before and after shows that no cue was stored, not only that none was shown.
    const int storedBefore = f.count("SELECT COUNT(*) FROM songs");
    QSignalSpy status(import.get(), &TrackListImport::statusMessage);
    const QString path = f.placeholder("x.wav");
    if (way == "urls")
        import->importUrls(urls({path}));
    else if (way == "file")
        import->importFile(path);
    else
        import->replaceDroppedFile(cues[0], path);
    QCOMPARE(f.texts(status), messages);  // the busy refusal speaks through refuseWhileBusy
    // No hold, bulk, reload or replace hook is reached in any of the four rows.
    QCOMPARE(calls, QStringList{"refuse?"});
    QCOMPARE(f.count("SELECT COUNT(*) FROM songs"), storedBefore);
}

// QTEST_MAIN supplies main and the application object; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TrackListImportPartTest)
#include "TrackListImportPartTest.moc"
