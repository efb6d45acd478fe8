#include "TrackListFixture.h"
#include "lists/AudioImportFiles.h"
#include "lists/NaturalNameOrder.h"
#include "support/TestAudio.h"
#include "exchange/BusyOverlay.h"
#include "support/LogCapture.h"

#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QtTest>

#include <QSqlDatabase>
#include <QSqlDriver>

#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

// The steps of SQLite's machine spent in the reads of playlist_songs on the
// program's connection: the work of finding where the new cues go.
struct PlaylistReads {
    qint64 steps = 0;
    QStringList statements;

    static int onProfile(unsigned, void* context, void* statement, void*)
    {
        auto* reads = static_cast<PlaylistReads*>(context);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
        const char* sql = sqlite3_sql(stmt);
        if (sql && std::strncmp(sql, "SELECT", 6) == 0 && std::strstr(sql, "playlist_songs")) {
            reads->steps += steps;
            reads->statements.append(QStringLiteral("%1 steps: %2").arg(steps).arg(QString::fromUtf8(sql).left(70)));
        }
        return 0;
    }
};

sqlite3* programConnection()
{
    const QVariant handle = QSqlDatabase::database(DatabaseManager::kConnectionName, false).driver()->handle();
    return handle.isValid() ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
}

}  // namespace

// Audio files into the shown playlist: through the chooser, dropped on the
// table (appended, inserted at a row, or replacing a row's audio), folders
// walked; what is counted and kept when a file cannot be stored, and the
// play order of a playlist that is playing.
class TrackListImportTest : public QObject {
    Q_OBJECT

private:
    TrackListFixture f;
    int playlist = -1;
    QList<Cue*> cues;
    // Files of known lengths, per format, made once before any track list
    // exists (see initTestCase).
    QTemporaryDir lengthFilesDir;
    QHash<QString, QStringList> lengthFiles;
    const QList<double> lengthSeconds{2.0, 3.5, 5.0};

    QList<QUrl> urls(const QStringList& paths) const;
    // A file drag entering the viewport, moving to y and dropped there.
    bool dropAt(const QStringList& paths, int y, Qt::DropAction action = Qt::CopyAction);
    bool dropUrlsAt(const QList<QUrl>& dropped, int y, Qt::DropAction action = Qt::CopyAction);
    int rowTop(int row) const;
    int rowHeight(int row) const;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void chooserImportSkipsOtherFiles();
    void chooserFilterNamesEverySuffixImportTakes();
    void chooserWithoutPlaylistWarns();
    void chooserCancelledAddsNothing();
    void slowChoosingIsNoFailure_data();
    void slowChoosingIsNoFailure();
    void folderWalkTakesAudioOfAnyCase();
    void folderIsImportedInTheOrderShown();
    void namesCompareNaturally_data();
    void namesCompareNaturally();
    void refusedDropsSayWhy_data();
    void refusedDropsSayWhy();
    void failedFilesAreNotCountedAndLeaveNoRow_data();
    void failedFilesAreNotCountedAndLeaveNoRow();
    void failedCommitKeepsNothing_data();
    void failedCommitKeepsNothing();
    void dropOnARow_data();
    void dropOnARow();
    void dropInsertsAtRowZeroAndSelectsTheNewRows();
    void importTakesInOnlyTheNewRows_data();
    void importTakesInOnlyTheNewRows();
    void dropWithoutPlaylistCreatesNothing();
    void dragOfOtherFilesIsRefused();
    void showModeSwallowsDrops();
    void importWhilePlayingKeepsTheCurrentCue();
    void durationsShowBeforeTheWaveforms_data();
    void durationsShowBeforeTheWaveforms();
    void parsedLengthCorrectsAWrongHeader();
};

void TrackListImportTest::initTestCase()
{
    QVERIFY(f.initDatabase());
    // Made with ffmpeg before the pool threads of the first test exist:
    // ThreadSanitizer loses the order of what this thread did before it
    // starts a process for a pool thread that was already running, and then
    // reports reads of data handed over properly (after the start) as races.
    QVERIFY(lengthFilesDir.isValid());
    for (const QString suffix : {QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("flac")}) {
        QStringList paths;
        for (int i = 0; i < lengthSeconds.size(); ++i) {
            TestAudio::WavSpec spec;
            spec.seconds = lengthSeconds[i];
            const QString path = lengthFilesDir.filePath(QStringLiteral("len%1.%2").arg(i).arg(suffix));
            if (!TestAudio::makeFile(path, spec))
                break;
            paths.append(path);
        }
        if (paths.size() == lengthSeconds.size())
            lengthFiles.insert(suffix, paths);
    }
}

void TrackListImportTest::init()
{
    f.setUp();
    playlist = f.newPlaylist();
    cues = f.addCues(playlist, 4);
    QVERIFY(!cues.contains(nullptr));
    f.trackList->loadPlaylist(playlist);
    QVERIFY(f.showTable());
}

void TrackListImportTest::cleanup()
{
    f.exec("DROP TRIGGER IF EXISTS refuse");
    f.exec("DROP TRIGGER IF EXISTS fail_commit");
    f.tearDown();
}

QList<QUrl> TrackListImportTest::urls(const QStringList& paths) const
{
    QList<QUrl> list;
    for (const QString& path : paths)
        list.append(QUrl::fromLocalFile(path));
    return list;
}

int TrackListImportTest::rowTop(int row) const
{
    return f.table->visualRect(f.cell(row, 0)).top();
}

int TrackListImportTest::rowHeight(int row) const
{
    return f.table->visualRect(f.cell(row, 0)).height();
}

bool TrackListImportTest::dropAt(const QStringList& paths, int y, Qt::DropAction action)
{
    return dropUrlsAt(urls(paths), y, action);
}

bool TrackListImportTest::dropUrlsAt(const QList<QUrl>& dropped, int y, Qt::DropAction action)
{
    QWidget* viewport = f.table->viewport();
    QMimeData data;
    data.setUrls(dropped);
    const QPoint pos(100, y);
    QDragEnterEvent enter(pos, action, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(pos, action, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(pos), action, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

void TrackListImportTest::chooserImportSkipsOtherFiles()
{
    QSettings().setValue("LastImportPath", f.transport.dir.path());
    const QString a = f.placeholder("one.mp3");
    const QString b = f.placeholder("two.MP3");
    const QString text = f.placeholder("notes.txt");
    f.ui->filesAnswers = {a, text, b};
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    QSignalSpy imported(f.trackList.get(), &TrackListManager::cuesImported);

    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onImportFile"));
    // The opening notice shows at once; the chooser opens 100 ms later.
    QCOMPARE(f.table->findChildren<BusyOverlay*>().size(), 1);
    QVERIFY(f.ui->chooserTitles.isEmpty());
    QTRY_COMPARE(imported.size(), 1);
    QCOMPARE(f.ui->chooserTitles, QStringList{"选择音频文件"});
    QCOMPARE(f.ui->chooserFolders, QStringList{f.transport.dir.path()});
    QCOMPARE(f.ui->chooserParents.value(0), nullptr);
    QTRY_VERIFY(f.table->findChildren<BusyOverlay*>().isEmpty());

    QCOMPARE(f.shownNames(), (QStringList{"c0", "c1", "c2", "c3", "one", "two"}));
    QCOMPARE(f.texts(status), (QStringList{"跳过非音频文件: notes.txt", "成功添加 2 个文件"}));
    QCOMPARE(status.last().at(1).toInt(), 3000);
    QCOMPARE(imported.first().at(0).value<QList<Cue*>>(), f.shown());  // the whole table, not only the new
    QCOMPARE(QSettings().value("LastImportPath").toString(), QFileInfo(a).absolutePath());
    QVERIFY(!f.trackList->importProgressDialog());
}

// The chooser offers, as audio, exactly the files the import takes: an .aac
// or .wma file must not hide behind "所有文件".
void TrackListImportTest::chooserFilterNamesEverySuffixImportTakes()
{
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onImportFile"));
    QTRY_COMPARE(f.ui->chooserFilters.size(), 1);
    const QStringList groups = f.ui->chooserFilters.first().split(QStringLiteral(";;"));
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.last(), QStringLiteral("所有文件 (*.*)"));
    const QString audio = groups.first();
    QVERIFY2(audio.startsWith(QStringLiteral("音频 (")) && audio.endsWith(QLatin1Char(')')), qPrintable(audio));
    const QStringList patterns = audio.mid(4, audio.size() - 5).split(QLatin1Char(' '));
    QStringList offered;
    for (const QString& pattern : patterns) {
        QVERIFY2(pattern.startsWith(QStringLiteral("*.")), qPrintable(pattern));
        offered << pattern.mid(2);
        QVERIFY2(AudioImportFiles::isAudioFile(QStringLiteral("x.") + pattern.mid(2)), qPrintable(pattern));
    }
    QCOMPARE(offered, (QStringList{"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma"}));
    for (const QString& suffix : {"aac", "wma", "AAC"})
        QVERIFY(AudioImportFiles::isAudioFile(QStringLiteral("x.") + suffix));
}

void TrackListImportTest::chooserWithoutPlaylistWarns()
{
    f.trackList->loadPlaylist(-1);
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onImportFile"));
    QCOMPARE(f.ui->messages.size(), 1);
    QCOMPARE(f.ui->messages[0].title, QString("提示"));
    QCOMPARE(f.ui->messages[0].text, QString("请先选中一个歌单！"));
    QTest::qWait(2 * TrackListManager::kChooserDelayMs);
    QVERIFY(f.ui->chooserTitles.isEmpty());
}

void TrackListImportTest::chooserCancelledAddsNothing()
{
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onImportFile"));
    QTRY_COMPARE(f.ui->chooserTitles.size(), 1);
    QTRY_VERIFY(f.table->findChildren<BusyOverlay*>().isEmpty());
    QCOMPARE(f.trackList->rowCount(), 4);
    QVERIFY(status.isEmpty());
}

void TrackListImportTest::slowChoosingIsNoFailure_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("operator choosing for long") << true;
    QTest::newRow("chooser never appears") << false;
}

void TrackListImportTest::slowChoosingIsNoFailure()
{
    // The chooser stays open past the watchdog's 3 s. With the chooser on the
    // screen the operator is choosing: no line at all, and the files are
    // imported. Only a chooser that never appeared is reported.
    QFETCH(bool, shown);
    const QString a = f.placeholder("slow.mp3");
    f.ui->filesAnswers = {a};
    f.ui->whileChoosingFiles = [shown] {
        QDialog chooser;
        if (shown) {
            chooser.setModal(true);
            chooser.show();
        }
        QTest::qWait(TrackListManager::kChooserWatchdogMs + 300);
    };
    QSignalSpy imported(f.trackList.get(), &TrackListManager::cuesImported);
    LogCapture log;
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onImportFile"));
    QTRY_COMPARE_WITH_TIMEOUT(imported.size(), 1, 10000);
    f.ui->whileChoosingFiles = {};
    QVERIFY(f.shownNames().contains(QStringLiteral("slow")));
    const QString lines = log.lines().join(QLatin1Char('\n'));
    QVERIFY2(!log.contains("强制关闭") && !log.contains("超时") && !log.contains("已打开超过"), qPrintable(lines));
    QVERIFY2(log.contains("[Import] 文件选择器 3 秒后仍未出现") == !shown, qPrintable(lines));
}

void TrackListImportTest::folderWalkTakesAudioOfAnyCase()
{
    QDir().mkpath(f.transport.dir.filePath("drop/sub"));
    f.placeholder("drop/sub/LOUD.MP3");
    f.placeholder("drop/sub/quiet.wav");
    f.placeholder("drop/sub/readme.txt");
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    f.trackList->importUrls(urls({f.transport.dir.filePath("drop")}));
    QCOMPARE(f.trackList->rowCount(), 6);
    QStringList added = f.shownNames().mid(4);
    added.sort();
    QCOMPARE(added, (QStringList{"LOUD", "quiet"}));
    QCOMPARE(f.texts(status), QStringList{"成功添加 2 个文件"});  // the text file without a word
}

// A numbered show folder lands as a file manager shows it: subfolders
// first, then the files, names compared naturally.
void TrackListImportTest::folderIsImportedInTheOrderShown()
{
    const QStringList names{"15", "20", "07", "01", "22", "2", "10", "Track 9", "track 10", "b/1", "a/3", "a/12"};
    for (const QString& name : names) {
        QDir().mkpath(QFileInfo(f.transport.dir.filePath("show/" + name)).absolutePath());
        f.placeholder("show/" + name + ".wav");
    }
    QVERIFY(dropAt({f.transport.dir.filePath("show")}, rowTop(3) + rowHeight(3) + 20));
    QCOMPARE(f.shownNames().mid(4), (QStringList{"3", "12", "1", "01", "2", "07", "10", "15", "20", "22", "Track 9",
                                                 "track 10"}));
}

void TrackListImportTest::namesCompareNaturally_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("numbers by value") << "2.mp3" << "10.mp3";
    QTest::newRow("leading zeros do not count") << "07 intro.mp3" << "15 waltz.mp3";
    QTest::newRow("numbers inside names") << "Act 1 Scene 9.wav" << "Act 1 Scene 10.wav";
    QTest::newRow("letters without case") << "apple.wav" << "Banana.wav";
    QTest::newRow("equal values: fewer zeros first") << "1.wav" << "01.wav";
    QTest::newRow("wide digits") << "第２首.mp3" << "第１０首.mp3";
}

void TrackListImportTest::namesCompareNaturally()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(NaturalNameOrder::lessThan(first, second));
    QVERIFY(!NaturalNameOrder::lessThan(second, first));
    QVERIFY(!NaturalNameOrder::lessThan(first, first));
}

void TrackListImportTest::refusedDropsSayWhy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("a pipe named like audio") << "fifo" << "无法导入 pipe.wav：它不是普通文件（管道、设备等），不能作为音频读取";
    QTest::newRow("a file URL without a complete path")
        << "relative" << "无法导入 file:relative-drop.wav：文件地址没有完整路径";
}

// What cannot be read as an audio file is refused with its reason, without
// waiting on it and without reading a file of that name in the working
// folder.
void TrackListImportTest::refusedDropsSayWhy()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QUrl url;
    QString inWorkingFolder;
    if (kind == "fifo") {
        const QString pipe = f.transport.dir.filePath("pipe.wav");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        url = QUrl::fromLocalFile(pipe);
    } else {
        inWorkingFolder = QDir::current().filePath("relative-drop.wav");
        QVERIFY(TestAudio::writeWav(inWorkingFolder, TestAudio::WavSpec{}));
        url = QUrl("file:relative-drop.wav");
    }
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    const int storedBefore = f.count("SELECT COUNT(*) FROM songs");
    const QString audioBefore = cues[1]->filePath();
    for (const char* where : {"middle", "below"}) {
        status.clear();
        const int y = QByteArray(where) == "middle" ? rowTop(1) + rowHeight(1) / 2 : rowTop(3) + rowHeight(3) + 20;
        dropUrlsAt({url}, y);
        QCOMPARE(f.texts(status), QStringList{message});
        QCOMPARE(f.trackList->rowCount(), 4);
    }
    QCOMPARE(f.count("SELECT COUNT(*) FROM songs"), storedBefore);
    QCOMPARE(cues[1]->filePath(), audioBefore);  // the drop on its middle replaced nothing
    if (!inWorkingFolder.isEmpty())
        QFile::remove(inWorkingFolder);
}

void TrackListImportTest::failedFilesAreNotCountedAndLeaveNoRow_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::newRow("the cue cannot be stored")
        << "CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.file_path GLOB '*/bad.wav' "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END";
    // The cue row is written, then its place in the playlist is refused: the
    // row must not stay behind as an orphan.
    QTest::newRow("the cue cannot join the playlist")
        << "CREATE TRIGGER refuse BEFORE INSERT ON playlist_songs "
           "WHEN NEW.song_id IN (SELECT id FROM songs WHERE file_path GLOB '*/bad.wav') "
           "BEGIN SELECT RAISE(ABORT, 'refused by test'); END";
}

void TrackListImportTest::failedFilesAreNotCountedAndLeaveNoRow()
{
    QFETCH(QString, trigger);
    f.exec(trigger);
    const int storedBefore = f.count("SELECT COUNT(*) FROM songs");
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    QSignalSpy created(f.registry.get(), &CueManager::cueCreated);
    LogCapture log;
    f.trackList->importUrls(urls({f.placeholder("good1.wav"), f.placeholder("bad.wav"), f.placeholder("good2.wav")}));

    QCOMPARE(f.shownNames(), (QStringList{"c0", "c1", "c2", "c3", "good1", "good2"}));
    // The count, and the reason the database gave.
    QCOMPARE(f.texts(status).size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^成功添加 2 个文件，1 个文件导入失败（.+）$")).match(f.texts(status).first()).hasMatch(),
             qPrintable(f.texts(status).first()));
    QVERIFY(log.contains("[Import] Failed to add"));
    QCOMPARE(f.count("SELECT COUNT(*) FROM songs"), storedBefore + 2);
    QCOMPARE(f.count("SELECT COUNT(*) FROM songs WHERE file_path GLOB '*/bad.wav'"), 0);
    QCOMPARE(f.orphans(), 0);
    QCOMPARE(created.size(), 2);
    QCOMPARE(f.registry->getPlaylistCueIds(playlist).size(), 6);
    QVERIFY(!DatabaseManager::instance()->isTransactionOpen());
}

void TrackListImportTest::failedCommitKeepsNothing_data()
{
    QTest::addColumn<QStringList>("setup");
    // A deferred foreign key that is broken makes the COMMIT itself fail.
    QTest::newRow("the commit fails")
        << QStringList{"CREATE TEMP TABLE IF NOT EXISTS commit_parent (id INTEGER PRIMARY KEY)",
                       "CREATE TEMP TABLE IF NOT EXISTS commit_child (parent INTEGER REFERENCES commit_parent(id) "
                       "DEFERRABLE INITIALLY DEFERRED)",
                       "CREATE TEMP TRIGGER fail_commit AFTER INSERT ON main.playlist_songs "
                       "BEGIN INSERT INTO commit_child VALUES (4242); END"};
    // The database ends the transaction on its own half-way (disk full).
    QTest::newRow("the transaction is lost half-way")
        << QStringList{"CREATE TRIGGER refuse BEFORE INSERT ON songs WHEN NEW.file_path GLOB '*/second.wav' "
                       "BEGIN SELECT RAISE(ROLLBACK, 'disk full (test)'); END"};
}

void TrackListImportTest::failedCommitKeepsNothing()
{
    QFETCH(QStringList, setup);
    for (const QString& sql : setup)
        f.exec(sql);
    const int storedBefore = f.count("SELECT COUNT(*) FROM songs");
    const int registeredBefore = int(f.registry->getPlaylistCueIds(playlist).size());
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    QSignalSpy created(f.registry.get(), &CueManager::cueCreated);
    f.trackList->importUrls(
        urls({f.placeholder("first.wav"), f.placeholder("second.wav"), f.placeholder("third.wav")}));

    // The count, and the reason the database gave.
    QCOMPARE(f.texts(status).size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^成功添加 0 个文件，3 个文件导入失败（.+）$")).match(f.texts(status).first()).hasMatch(),
             qPrintable(f.texts(status).first()));
    QCOMPARE(f.trackList->rowCount(), 4);
    QCOMPARE(f.count("SELECT COUNT(*) FROM songs"), storedBefore);
    QCOMPARE(int(f.registry->getPlaylistCueIds(playlist).size()), registeredBefore);
    QVERIFY(created.isEmpty());
    QVERIFY(!DatabaseManager::instance()->isTransactionOpen());

    // Nothing is left hanging: the next import works.
    f.exec("DROP TRIGGER IF EXISTS refuse");
    f.exec("DROP TRIGGER IF EXISTS temp.fail_commit");
    f.trackList->importUrls(urls({f.placeholder("later.wav")}));
    QCOMPARE(f.shownNames().last(), QString("later"));
    QCOMPARE(f.orphans(), 0);
}

void TrackListImportTest::dropOnARow_data()
{
    QTest::addColumn<int>("files");  // dropped at once
    QTest::addColumn<QString>("where");  // "upper", "middle", "lower" of row 2, or "below"
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QString>("message");

    QTest::newRow("upper quarter inserts before the row")
        << 1 << "upper" << QStringList{"c0", "c1", "new0", "c2", "c3"} << "已在位置 2 插入 1 个文件";
    QTest::newRow("lower quarter inserts after it")
        << 1 << "lower" << QStringList{"c0", "c1", "c2", "new0", "c3"} << "已在位置 3 插入 1 个文件";
    QTest::newRow("middle half replaces its audio")
        << 1 << "middle" << QStringList{"c0", "c1", "new0", "c3"} << "已替换: new0";
    QTest::newRow("two files on the middle insert both")
        << 2 << "middle" << QStringList{"c0", "c1", "new0", "new1", "c2", "c3"} << "已在位置 2 插入 2 个文件";
    QTest::newRow("below the last row appends")
        << 1 << "below" << QStringList{"c0", "c1", "c2", "c3", "new0"} << "已在位置 4 插入 1 个文件";
}

void TrackListImportTest::dropOnARow()
{
    QFETCH(int, files);
    QFETCH(QString, where);
    QFETCH(QStringList, order);
    QFETCH(QString, message);
    QStringList paths;
    for (int i = 0; i < files; ++i)
        paths.append(f.audio(QStringLiteral("new%1.wav").arg(i)));
    const int top = rowTop(2);
    const int height = rowHeight(2);
    const int y = where == "upper" ? top + 1
        : where == "lower"         ? top + height - 2
        : where == "middle"        ? top + height / 2
                                   : rowTop(3) + rowHeight(3) + 20;
    Cue* replaced = cues[2];
    replaced->setAlias(QString());
    replaced->setRemark("keep me");
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);

    QVERIFY(dropAt(paths, y));
    QCOMPARE(f.shownNames(), order);
    QCOMPARE(f.texts(status), QStringList{message});
    if (where == "middle" && files == 1) {
        QCOMPARE(f.trackList->cueAt(2), replaced);  // the same cue, other audio
        QCOMPARE(replaced->filePath(), paths[0]);
        QCOMPARE(replaced->remark(), QString("keep me"));
    }
    // The drop state is gone after every drop.
    QVERIFY(!f.trackList->isDropReplaceMode());
    QCOMPARE(f.trackList->dropReplaceRow(), -1);
    QCOMPARE(f.trackList->insertRow(), -1);
}

void TrackListImportTest::dropInsertsAtRowZeroAndSelectsTheNewRows()
{
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    f.trackList->insertUrlsAt(urls({f.placeholder("x.wav"), f.placeholder("y.wav")}), 0);
    QCOMPARE(f.texts(status), QStringList{"已在位置 0 插入 2 个文件"});
    QCOMPARE(f.shownNames().mid(0, 3), (QStringList{"x", "y", "c0"}));
    QCOMPARE(f.table->selectionModel()->selectedRows().size(), 2);
    QVERIFY(f.table->selectionModel()->isRowSelected(0));
    QVERIFY(f.table->selectionModel()->isRowSelected(1));
    // Stored in that order too.
    const QList<int> ids = f.registry->getPlaylistCueIds(playlist);
    QCOMPARE(ids.value(2), cues[0]->id());
}

void TrackListImportTest::importTakesInOnlyTheNewRows_data()
{
    QTest::addColumn<int>("extra");  // cues added to the playlist's four
    QTest::addColumn<int>("row");    // where the files go; -1 at the end
    QTest::newRow("short, appended") << 0 << -1;
    QTest::newRow("short, inserted") << 0 << 2;
    QTest::newRow("long, appended") << 400 << -1;
    QTest::newRow("long, inserted") << 400 << 202;
}

void TrackListImportTest::importTakesInOnlyTheNewRows()
{
    QFETCH(int, extra);
    QFETCH(int, row);
    for (int i = 0; i < extra; ++i)
        QVERIFY(f.addCue(playlist, QStringLiteral("e%1.wav").arg(i)));
    f.trackList->loadPlaylist(playlist);
    const QList<Cue*> before = f.shown();
    QCOMPARE(before.size(), 4 + extra);
    // However long the playlist, the import reads none of it back: the
    // table takes in the new rows and keeps the others.
    QSignalSpy resets(f.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(f.model(), &QAbstractItemModel::rowsInserted);
    // A new cue announced outside a batch costs a sweep over every cue of
    // the program (the window saves what is unsaved): the import's come in
    // one batch.
    // Nor does the decoding ahead run beside the store: the operator waits
    // for the import.
    bool inBatch = false;
    int batches = 0;
    int announcedAlone = 0;
    PcmPreloader::Hold decodingAheadWhileStored = PcmPreloader::Hold::Free;
    const QMetaObject::Connection started =
        connect(f.trackList.get(), &TrackListManager::batchOperationStarted, this, [&] {
            inBatch = true;
            decodingAheadWhileStored = f.transport.fake->preloadHold();
        });
    const QMetaObject::Connection finished = connect(f.trackList.get(), &TrackListManager::batchOperationFinished,
                                                     this, [&] {
                                                         inBatch = false;
                                                         ++batches;
                                                     });
    const QMetaObject::Connection created =
        connect(f.registry.get(), &CueManager::cueCreated, this, [&] { announcedAlone += inBatch ? 0 : 1; });
    const QList<QUrl> files = urls({f.placeholder("x.wav"), f.placeholder("y.wav")});
    const qint64 searchedBefore = SongTableModel::rowsSearched();
    sqlite3* connection = programConnection();
    QVERIFY(connection);
    PlaylistReads reads;
    sqlite3_trace_v2(connection, SQLITE_TRACE_PROFILE, &PlaylistReads::onProfile, &reads);
    if (row < 0)
        f.trackList->importUrls(files);
    else
        f.trackList->insertUrlsAt(files, row);
    sqlite3_trace_v2(connection, 0, nullptr, nullptr);
    const qint64 searched = SongTableModel::rowsSearched() - searchedBefore;
    // The table knows the playlist's length: the places either side of the
    // new cues are found in the order index, not by counting the playlist
    // or walking it to the row.
    QVERIFY2(reads.steps <= 120, qPrintable(QStringLiteral("%1 steps reading the playlist's rows: %2")
                                                .arg(reads.steps)
                                                .arg(reads.statements.join(" | "))));
    disconnect(started);
    disconnect(finished);
    disconnect(created);
    QCOMPARE(announcedAlone, 0);
    QCOMPARE(batches, 1);
    QCOMPARE(decodingAheadWhileStored, PcmPreloader::Hold::Held);
    QCOMPARE(f.transport.fake->preloadHold(), PcmPreloader::Hold::Free);
    const int at = row < 0 ? int(before.size()) : row;
    QCOMPARE(resets.size(), 0);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), at);
    QCOMPARE(inserted.first().at(2).toInt(), at + 1);
    const QList<Cue*> shown = f.shown();
    QCOMPARE(shown.size(), before.size() + 2);
    QCOMPARE(shown.mid(0, at), before.mid(0, at));
    QCOMPARE(f.shownNames().mid(at, 2), (QStringList{"x", "y"}));
    QCOMPARE(shown.mid(at + 2), before.mid(at));
    QCOMPARE(f.model()->cueList(), shown);
    // As stored.
    QList<int> shownIds;
    for (Cue* cue : shown)
        shownIds.append(cue->id());
    QCOMPARE(f.registry->getPlaylistCueIds(playlist), shownIds);
    // Inserted files are selected, appended ones not; their rows are the
    // ones they were taken in at, looked at alone, not sought from the top.
    QCOMPARE(f.table->selectionModel()->selectedRows().size(), row < 0 ? 0 : 2);
    QVERIFY2(searched <= (row < 0 ? 0 : 2), qPrintable(QStringLiteral("%1 rows searched").arg(searched)));
}

void TrackListImportTest::dropWithoutPlaylistCreatesNothing()
{
    f.trackList->loadPlaylist(-1);
    const int storedBefore = f.count("SELECT COUNT(*) FROM songs");
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    dropAt({f.placeholder("lost.wav")}, 10);
    QCOMPARE(f.texts(status), QStringList{"请先选中一个歌单！"});
    QCOMPARE(f.count("SELECT COUNT(*) FROM songs"), storedBefore);
}

void TrackListImportTest::dragOfOtherFilesIsRefused()
{
    QVERIFY(!dropAt({f.placeholder("notes.txt")}, 10));
    QCOMPARE(f.trackList->rowCount(), 4);
    // A folder is fine even without audio in it.
    QDir().mkpath(f.transport.dir.filePath("empty"));
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    QVERIFY(dropAt({f.transport.dir.filePath("empty")}, 10));
    QCOMPARE(f.texts(status), QStringList{"没有找到有效的音频文件"});
}

void TrackListImportTest::showModeSwallowsDrops()
{
    f.trackList->setShowMode(true);
    QWidget* viewport = f.table->viewport();
    QMimeData data;
    data.setUrls(urls({f.placeholder("show.wav")}));
    QDropEvent drop(QPointF(100, 10), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QCOMPARE(f.trackList->rowCount(), 4);
}

void TrackListImportTest::importWhilePlayingKeepsTheCurrentCue()
{
    f.registry->setPlaylist(f.shown());
    f.registry->playCue(cues[1], 0);
    QVERIFY(f.registry->isPlaying());
    f.trackList->insertUrlsAt(urls({f.placeholder("early.wav")}), 0);
    QCOMPARE(f.registry->getPlaylist(), f.shown());
    QCOMPARE(f.registry->getPlaylist().size(), 5);
    QCOMPARE(f.registry->getCurrentIndex(), 2);
    QCOMPARE(f.registry->getCurrentCue(), cues[1]);
}

void TrackListImportTest::durationsShowBeforeTheWaveforms_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("wav") << "wav";
    QTest::newRow("mp3") << "mp3";
    QTest::newRow("flac") << "flac";
}

// Every row of an import shows its length while no waveform exists yet: the
// parses (a whole decode each) are held back here and none of them ends.
void TrackListImportTest::durationsShowBeforeTheWaveforms()
{
    QFETCH(QString, suffix);
    if (!lengthFiles.contains(suffix))
        QSKIP("ffmpeg could not make the files");
    const QList<double>& seconds = lengthSeconds;
    f.holdParses->store(true);
    f.trackList->importUrls(urls(lengthFiles.value(suffix)));
    const QList<Cue*> added = f.shown().mid(cues.size());
    QCOMPARE(added.size(), seconds.size());
    for (int i = 0; i < added.size(); ++i) {
        Cue* cue = added[i];
        const int row = cues.size() + i;
        QTRY_VERIFY_WITH_TIMEOUT(cue->durationMs() > 0, 5000);
        // Within a frame block of the real length (MP3 carries its encoder's
        // padding in the header's count).
        QVERIFY2(std::abs(cue->durationMs() - qint64(seconds[i] * 1000)) < 100,
                 qPrintable(QString::number(cue->durationMs())));
        QCOMPARE(cue->loopEndMs(), cue->durationMs());
        QVERIFY(f.model()->data(f.cell(row, SongTableModel::DurationColumn)).toString() != "--");
        QVERIFY(cue->waveform().isEmpty());
        QVERIFY(!f.trackList->hasCachedWaveform(cue));
    }
    // Stored, so the next start shows them at once too.
    QCOMPARE(f.count(QStringLiteral("SELECT COUNT(*) FROM songs WHERE duration > 0 AND id IN (%1, %2, %3)")
                         .arg(added[0]->id())
                         .arg(added[1]->id())
                         .arg(added[2]->id())),
             3);
    f.holdParses->store(false);
}

// The header's length is a first answer: the decode of the parse measures
// the file as it plays, and the length and a region up to the old end follow it.
void TrackListImportTest::parsedLengthCorrectsAWrongHeader()
{
    f.holdParses->store(true);
    const QString path = f.audio(QStringLiteral("header.wav"), 2.0);
    QVERIFY(!path.isEmpty());
    f.trackList->waveformParseQueue()->setParseFunction(
        [hold = f.holdParses](const QString&, WaveformParseJob& job) -> WaveformParser::Result {
            while (hold->load() && !job.isCancelled())
                QThread::msleep(2);
            return {QList<float>(2000, 0.5f), 2750};
        });
    f.trackList->importUrls(urls({path}));
    Cue* cue = f.shown().value(cues.size());
    QVERIFY(cue);
    QTRY_COMPARE_WITH_TIMEOUT(cue->durationMs(), qint64(2000), 5000);
    f.holdParses->store(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.trackList->hasCachedWaveform(cue), 5000);
    QCOMPARE(cue->durationMs(), qint64(2750));
    QCOMPARE(cue->loopEndMs(), qint64(2750));
}

QTEST_MAIN(TrackListImportTest)
#include "TrackListImportTest.moc"
