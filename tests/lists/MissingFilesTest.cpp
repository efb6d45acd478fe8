/*
 * Tests how the track list manager points cues at new audio: the replace menu, direct
 * replaceCueFile calls, the folder search for missing files, and the dialog for one missing cue.
 * Each test runs against a fixture holding a database, a fresh playlist of three cues and a
 * scripted UI, whose queued answers feed the choosers and questions in order and which records the
 * titles, folders, messages and questions it was shown. Results are checked on the live cue, on a
 * Cue freshly loaded from the database, and in what the UI recorded.
 */
#include "TrackListFixture.h"
#include "lists/CueText.h"
#include "support/LogCapture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

// Cues pointed at their audio again: the search for missing files in a
// folder, the dialog for one missing cue, and the plain replacement of a
// cue's audio (menu and drop), with files that cannot be decoded and while
// a cue plays.
class MissingFilesTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests; setUp in init and tearDown in cleanup give each test a clean playlist,
    // while the database is opened once.
    TrackListFixture f;
    // Id of the playlist made in init; -1 until the first init runs.
    int playlist = -1;
    // The three cues added in init; tests mostly use indexes 0 and 1, and index 2 as the playing
    // cue.
    QList<Cue*> cues;

    // A cue whose file is gone: stored path below "gone/", given length.
    Cue* missingCue(const QString& fileName, qint64 durationMs, const QString& alias = QString());
    // Writes 8192 bytes of 'x' at the path, making parent folders first, to give a file no decoder
    // accepts; returns an empty string if it cannot be opened.
    QString garbage(const QString& relativePath);
    // Every expected path is built here, so comparisons match the absolute paths the manager
    // stores.
    QString folder(const QString& relativePath) const { return f.transport.dir.filePath(relativePath); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void replaceThroughTheMenu();
    void replacementWithTheSameFileKeepsThePeaks();
    void undecodableFileIsNoReplacement();
    void replacementWhilePlayingStopsPlayback();
    void replacementTakesTheNewLength_data();
    void replacementTakesTheNewLength();
    void folderSearchFindsMovedFiles();
    void folderSearchListsTenAndMore();
    void folderSearchWithNothingMissing();
    void singleCueDialog_data();
    void singleCueDialog();
    void singleCueDialogSearchesOn();
    void badFileMarkGoesWithTheOldFile_data();
    void badFileMarkGoesWithTheOldFile();
};

void MissingFilesTest::initTestCase()
{
    // Done once for the run; everything per test is built in init and undone in cleanup.
    QVERIFY(f.initDatabase());
}

void MissingFilesTest::init()
{
    // Without this key the replace chooser opens at LastImportPath, which replaceThroughTheMenu
    // checks before a choice writes the key.
    QSettings().remove("LastReplaceFilePath");
    QSettings().setValue("LastImportPath", f.transport.dir.path());
    f.setUp();
    playlist = f.newPlaylist();
    cues = f.addCues(playlist, 3);
    // Later steps dereference these cues, so a null entry fails here rather than crashing a test.
    QVERIFY(!cues.contains(nullptr));
    // Loads the playlist into the table so rows can be selected and the model has rows for the
    // cues.
    f.trackList->loadPlaylist(playlist);
}

void MissingFilesTest::cleanup()
{
    f.tearDown();
}

Cue* MissingFilesTest::missingCue(const QString& fileName, qint64 durationMs, const QString& alias)
{
    // addCue writes a real file; deleting it and pointing the cue below the never-created gone
    // folder makes the cue missing.
    Cue* cue = f.addCue(playlist, fileName, durationMs);
    const QString gone = folder("gone/" + fileName);
    QFile::remove(cue->filePath());
    cue->setFilePath(gone);
    cue->setAlias(alias);
    // Only cues of at least 4 s get a region: 5000 ms gives 1000 to 4000, which the folder search
    // must keep.
    if (durationMs >= 4000)
        cue->setLoopRange(1000, durationMs - 1000, false);
    cue->saveToDatabase(false);
    // Saved and refreshed so a reload and the table both see the gone path.
    f.trackList->refreshTable();
    return cue;
}

QString MissingFilesTest::garbage(const QString& relativePath)
{
    const QString path = folder(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray(8192, 'x'));
    return path;
}

void MissingFilesTest::replaceThroughTheMenu()
{
    Cue* cue = cues[1];
    cue->setAlias("Entrance");
    cue->setRemark("cue the doors");
    // Stored peaks, so the test can see they are dropped once a different file replaces this one.
    cue->setWaveform(QList<float>(2000, 0.5f));
    QVERIFY(cue->saveToDatabase(false));
    QVERIFY(DatabaseManager::instance()->hasWaveformData(cue->id()));
    const QString other = f.audio("new/fanfare.wav", 2.0);
    f.ui->fileAnswers = {other};
    // Holds waveform parses, so the parse queued for the new file is still pending when checked
    // below.
    f.holdParses->store(true);
    f.trackList->selectRow(1);
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    // invokeMethod finds the slot by name and returns false if none exists, failing the test.
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onReplaceAudio"));

    QCOMPARE(f.ui->chooserTitles, QStringList{"选择替换音频文件"});
    // Opens at LastImportPath because init removed LastReplaceFilePath; the choice then stores the
    // new file's folder under that key.
    QCOMPARE(f.ui->chooserFolders, QStringList{f.transport.dir.path()});  // LastImportPath until one is chosen
    QCOMPARE(f.ui->chooserParents.value(0), f.table.get());
    QCOMPARE(f.texts(status).last(), QString("已替换 1 个Cue的音频文件"));
    QCOMPARE(cue->filePath(), other);
    // The name follows the new file's base name, while alias and remark stay as set above.
    QCOMPARE(cue->name(), QString("fanfare"));
    QCOMPARE(cue->alias(), QString("Entrance"));
    QCOMPARE(cue->remark(), QString("cue the doors"));
    QVERIFY(cue->waveform().isEmpty());
    QVERIFY(!DatabaseManager::instance()->hasWaveformData(cue->id()));  // the old file's peaks are gone
    QCOMPARE(f.trackList->waveformParseQueue()->isPending(cue), true);
    QCOMPARE(QSettings().value("LastReplaceFilePath").toString(), folder("new"));
    // Stored as well.
    Cue stored;
    // A fresh Cue read back shows the change was saved, not only held in memory.
    QVERIFY(stored.loadFromDatabase(cue->id()));
    QCOMPARE(stored.filePath(), other);
    QCOMPARE(stored.alias(), QString("Entrance"));

    // Without a selection.
    f.table->clearSelection();
    status.clear();
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onReplaceAudio"));
    // With no row selected only the prompt message is emitted, exactly one status text.
    QCOMPARE(f.texts(status), QStringList{"请先选择要替换的Cue"});
}

void MissingFilesTest::replacementWithTheSameFileKeepsThePeaks()
{
    const QString file = f.audio("same/c0.wav", 2.0);
    Cue* cue = cues[0];
    cue->setDuration(2000);
    cue->setWaveform(QList<float>(2000, 0.5f));
    cue->saveToDatabase(false);
    // Same name and same length, 2.0 s against the stored 2000 ms, so the 2000 stored peaks stay
    // in memory and in the database.
    QVERIFY(f.trackList->replaceCueFile(cue, file));
    QCOMPARE(cue->filePath(), file);
    QCOMPARE(cue->waveform().size(), 2000);
    QVERIFY(DatabaseManager::instance()->hasWaveformData(cue->id()));
    // Refusals: a null cue, an empty path, a file that does not exist, and a directory.
    QVERIFY(!f.trackList->replaceCueFile(nullptr, file));
    QVERIFY(!f.trackList->replaceCueFile(cue, QString()));
    QVERIFY(!f.trackList->replaceCueFile(cue, folder("same/none.wav")));
    QVERIFY(!f.trackList->replaceCueFile(cue, folder("same")));  // a folder is no audio file
}

void MissingFilesTest::undecodableFileIsNoReplacement()
{
    const QString broken = garbage("broken/noise.mp3");
    Cue* cue = cues[0];
    const QString before = cue->filePath();
    // Collects log output during this scope so the refusal's tag can be checked.
    LogCapture log;
    QVERIFY(!f.trackList->replaceCueFile(cue, broken));
    QCOMPARE(cue->filePath(), before);
    QVERIFY(log.contains("[ReplaceFile] Not decodable"));

    // Through the menu: a failure, not a success.
    f.ui->fileAnswers = {broken};
    f.trackList->selectRow(0);
    QSignalSpy status(f.trackList.get(), &TrackListManager::statusMessage);
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onReplaceAudio"));
    // The menu path reports failure text, not the count of replaced cues, and leaves the path
    // unchanged.
    QCOMPARE(f.texts(status), QStringList{"替换失败"});
    QCOMPARE(cue->filePath(), before);

    // Through the dialog for a missing cue.
    Cue* lost = missingCue("lost.wav", 5000);
    const QString stored = lost->filePath();
    f.ui->fileOrFolderAnswers = {broken};
    // The missing-cue dialog shows an error box naming the broken file and keeps the stored path
    // and the 5000 ms length.
    f.trackList->replaceCueAudio(lost);
    QCOMPARE(f.ui->messages.size(), 1);
    QCOMPARE(f.ui->messages[0].title, QString("错误"));
    QVERIFY(f.ui->messages[0].text.contains(broken));
    QCOMPARE(lost->filePath(), stored);
    QCOMPARE(lost->durationMs(), qint64(5000));
}

void MissingFilesTest::replacementTakesTheNewLength_data()
{
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<double>("newSeconds");
    QTest::addColumn<qint64>("loopStartAfter");
    QTest::addColumn<qint64>("loopEndAfter");

    // An 8 s file replaced by a shorter or a longer one.
    QTest::newRow("region past the new end is cut at it") << qint64(1000) << qint64(6500) << 4.0 << qint64(1000)
                                                           << qint64(4000);
    // End 8000 equals the old length, so it moves to the new length: 10 s gives 10000.
    QTest::newRow("region at the old end follows the new end") << qint64(1000) << qint64(8000) << 10.0
                                                                << qint64(1000) << qint64(10000);
    // 1000 to 3000 fits inside a 6 s file and is kept as it was.
    QTest::newRow("region inside the new file stays") << qint64(1000) << qint64(3000) << 6.0 << qint64(1000)
                                                       << qint64(3000);
    // Cutting 3000..7000 at 4000 would leave 3000..4000; the expected result is instead the whole
    // file, 0 to 4000.
    QTest::newRow("too little left is the whole file") << qint64(3000) << qint64(7000) << 4.0 << qint64(0)
                                                        << qint64(4000);
}

void MissingFilesTest::replacementTakesTheNewLength()
{
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(double, newSeconds);
    QFETCH(qint64, loopStartAfter);
    QFETCH(qint64, loopEndAfter);

    Cue* cue = cues[1];
    cue->setFilePath(f.audio("old/long.wav", 8.0));
    cue->setDuration(8000);
    cue->setLoopRange(loopStart, loopEnd, false);
    QVERIFY(cue->saveToDatabase(false));
    QCOMPARE(cue->loopEndMs(), loopEnd);
    f.holdParses->store(true);  // known at once, not only once the waveform is parsed
    // Records loopRangeChanged; argument 1 of each emission is the region end checked below.
    QSignalSpy regions(cue, &Cue::loopRangeChanged);

    QVERIFY(f.trackList->replaceCueFile(cue, f.audio("new/other.wav", newSeconds)));
    // Seconds to milliseconds: 4.0 gives 4000, 10.0 gives 10000.
    const qint64 newLength = qint64(newSeconds * 1000);
    QCOMPARE(cue->durationMs(), newLength);
    QCOMPARE(cue->loopStartMs(), loopStartAfter);
    QCOMPARE(cue->loopEndMs(), loopEndAfter);
    // Whoever shows the region is told (the loop boxes, the waveform strip).
    if (loopEndAfter != loopEnd || loopStartAfter != loopStart) {
        QVERIFY(!regions.isEmpty());
        QCOMPARE(regions.last().at(1).toLongLong(), loopEndAfter);
    }
    // Stored: a restart shows the same.
    Cue stored;
    QVERIFY(stored.loadFromDatabase(cue->id()));
    QCOMPARE(stored.durationMs(), newLength);
    QCOMPARE(stored.loopStartMs(), loopStartAfter);
    QCOMPARE(stored.loopEndMs(), loopEndAfter);
}

void MissingFilesTest::replacementWhilePlayingStopsPlayback()
{
    f.registry->setPlaylist(f.shown());
    f.registry->playCue(cues[2], 0);
    QVERIFY(f.registry->isPlaying());
    // Counted before the replacement to prove that no later play call follows the stop.
    const int playsBefore = f.transport.fake->playCalls;
    // Another cue than the playing one: the engine lets go of every file.
    QVERIFY(f.trackList->replaceCueFile(cues[0], f.audio("live/other.wav", 1.0)));
    QVERIFY(!f.registry->isPlaying());
    QCOMPARE(f.transport.transport->getState(), AudioEngine::Stopped);
    // The transport's end report starts no other cue.
    f.transport.run(100);
    QTest::qWait(50);
    QVERIFY(!f.registry->isPlaying());
    QCOMPARE(f.transport.fake->playCalls, playsBefore);

    // The folder search leaves the engine alone.
    Cue* lost = missingCue("found.wav", 1000);
    f.audio("search/found.wav", 1.0);
    f.registry->setPlaylist(f.shown());
    f.registry->playCue(cues[2], 0);
    QVERIFY(f.registry->isPlaying());
    f.ui->folderAnswers = {folder("search")};
    // Passing one cue limits the search to it; the playing cue must keep playing afterwards.
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onFindMissingFilesWithList", Q_ARG(QList<Cue*>, {lost})));
    QCOMPARE(lost->filePath(), folder("search/found.wav"));
    QVERIFY(f.registry->isPlaying());
}

void MissingFilesTest::folderSearchFindsMovedFiles()
{
    Cue* moved = missingCue("moved.wav", 5000, "Overture");
    // Two candidates exist for the 6000 ms cue, 6.1 s in x and 6.05 s in y; the one in y is
    // expected.
    Cue* twice = missingCue("twice.wav", 6000);
    // The 4.2 s file in library is not taken for this 4000 ms cue; the exact 4.0 s file in second
    // is, on round two.
    Cue* longer = missingCue("longer.wav", 4000);
    f.audio("library/a/b/moved.wav", 5.0);
    f.audio("library/x/twice.wav", 6.1);
    f.audio("library/y/twice.wav", 6.05);
    f.audio("library/longer.wav", 4.2);
    f.audio("second/longer.wav", 4.0);
    // One folder per round; the single true answer continues the search after the first round's
    // result question.
    f.ui->folderAnswers = {folder("library"), folder("second")};
    f.ui->searchOnAnswers = {true};

    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onFindMissingFiles"));

    QCOMPARE(f.ui->chooserTitles, (QStringList{"选择文件夹", "选择文件夹"}));
    QCOMPARE(f.ui->chooserFolders.value(0), QDir::homePath());
    // The first chooser opens at home, the second where the previous round searched.
    QCOMPARE(f.ui->chooserFolders.value(1), folder("library"));  // where the last search looked
    QCOMPARE(f.ui->questions.size(), 1);
    QCOMPARE(f.ui->questions[0].title, QString("查找结果"));
    // Found cues are listed with their alias before the file name; still-missing ones follow, then
    // the continue question.
    QCOMPARE(f.ui->questions[0].text, QString("已成功替换 2 个文件:\n"
                                               "  ✓ Overture - moved.wav\n"
                                               "  ✓ twice.wav\n"
                                               "\n"
                                               "还有 1 个文件未找到:\n"
                                               "  longer.wav\n"
                                               "\n是否继续查找剩余文件?"));
    QCOMPARE(moved->filePath(), folder("library/a/b/moved.wav"));
    QCOMPARE(twice->filePath(), folder("library/y/twice.wav"));
    QCOMPARE(longer->filePath(), folder("second/longer.wav"));  // found on the second round
    // Only the path changed.
    QCOMPARE(moved->alias(), QString("Overture"));
    QCOMPARE(moved->name(), QString("moved"));
    QCOMPARE(moved->loopStartMs(), qint64(1000));
    QCOMPARE(moved->loopEndMs(), qint64(4000));
    QCOMPARE(moved->durationMs(), qint64(5000));
    Cue stored;
    QVERIFY(stored.loadFromDatabase(twice->id()));
    QCOMPARE(stored.filePath(), folder("library/y/twice.wav"));
}

void MissingFilesTest::folderSearchListsTenAndMore()
{
    QList<Cue*> lost;
    for (int i = 0; i < 12; ++i)
        lost.append(missingCue(QStringLiteral("m%1.wav").arg(i, 2, 10, QLatin1Char('0')), 1000));
    QDir().mkpath(folder("empty"));
    f.ui->folderAnswers = {folder("empty")};
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onFindMissingFiles"));
    QCOMPARE(f.ui->questions.size(), 1);
    QString expected = "还有 12 个文件未找到:\n";
    for (int i = 0; i < 10; ++i)
        expected += QStringLiteral("  m%1.wav\n").arg(i, 2, 10, QLatin1Char('0'));
    // The missing list shows only the first ten names followed by a "  ..." line.
    expected += "  ...\n\n是否继续查找剩余文件?";
    QCOMPARE(f.ui->questions[0].text, expected);
    // Cancelling a later chooser ends the search too.
    QCOMPARE(f.ui->chooserTitles.size(), 1);
}

void MissingFilesTest::folderSearchWithNothingMissing()
{
    // All three cues have their files, so only an information box appears and no chooser opens.
    QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onFindMissingFiles"));
    QCOMPARE(f.ui->messages.size(), 1);
    QCOMPARE(f.ui->messages[0].title, QString("提示"));
    QCOMPARE(f.ui->messages[0].text, QString("当前播放列表没有丢失文件"));
    QVERIFY(f.ui->chooserTitles.isEmpty());
}

void MissingFilesTest::singleCueDialog_data()
{
    QTest::addColumn<QString>("setUpFile");  // "relative path:seconds" written before, empty for none
    QTest::addColumn<QString>("answer");  // relative path chosen in the dialog
    QTest::addColumn<QString>("title");  // of the box shown at the end
    QTest::addColumn<QString>("text");  // "%1": the candidate's full path
    QTest::addColumn<QString>("newPath");  // relative, empty: unchanged
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("loopStart");

    // A folder directly holding a file of the same name and length is accepted, keeping loop start
    // 1000.
    QTest::newRow("folder with the file") << "dlg1/solo.wav:5" << "dlg1" << "文件替换成功"
                                          << "已成功替换音频文件:\n%1\n\n文件信息: 保留原有参数" << "dlg1/solo.wav"
                                          << qint64(5000) << qint64(1000);
    QTest::newRow("folder with the file in a subfolder")
        << "dlg2/sub/solo.wav:5" << "dlg2" << "文件替换成功" << "已成功替换音频文件:\n%1\n\n文件信息: 保留原有参数"
        << "dlg2/sub/solo.wav" << qint64(5000) << qint64(1000);
    // A same-named file 5.2 s long does not match the 5000 ms cue: error box, path unchanged.
    QTest::newRow("folder with a file of another length")
        << "dlg3/solo.wav:5.2" << "dlg3" << "错误" << "系统内部错误：找到的文件与预期不匹配。\n请重新尝试或联系开发者。"
        << "" << qint64(5000) << qint64(1000);
    QTest::newRow("the same file chosen") << "dlg4/solo.wav:5" << "dlg4/solo.wav" << "文件验证成功"
                                          << "已验证音频文件:\n%1\n\n文件名和时长一致，所有参数保持不变"
                                          << "dlg4/solo.wav" << qint64(5000) << qint64(1000);
    // A differently named file replaces the cue: alias and remark kept, length 3000, region start
    // reset to 0.
    QTest::newRow("another file chosen")
        << "dlg5/intro.wav:3" << "dlg5/intro.wav" << "文件替换成功"
        << "已将 \"Solo - solo.wav\" 替换为 \"intro.wav\"\n\n已保留别名和备注，其他参数已重置" << "dlg5/intro.wav"
        << qint64(3000) << qint64(0);
    // No file written, and the answer is neither a file nor a folder, so the path is refused.
    QTest::newRow("a path that is neither") << "" << "dlg6/nothing" << "错误" << "选择的路径无效" << ""
                                            << qint64(5000) << qint64(1000);
}

void MissingFilesTest::singleCueDialog()
{
    QFETCH(QString, setUpFile);
    QFETCH(QString, answer);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, newPath);
    QFETCH(qint64, duration);
    QFETCH(qint64, loopStart);
    Cue* cue = missingCue("solo.wav", 5000, "Solo");
    cue->setRemark("spot on the stage");
    cue->setWaveform(QList<float>(2000, 0.5f));
    const QString stored = cue->filePath();
    if (!setUpFile.isEmpty())
        QVERIFY(!f.audio(setUpFile.section(':', 0, 0), setUpFile.section(':', 1).toDouble()).isEmpty());
    f.ui->fileOrFolderAnswers = {folder(answer)};

    f.trackList->replaceCueAudio(cue);

    QCOMPARE(f.ui->chooserTitles, QStringList{"选择音频文件或文件夹"});
    // The gone folder was never created, so the chooser opens at its parent, the path minus its
    // last part.
    QCOMPARE(f.ui->chooserFolders.value(0), folder("gone").section('/', 0, -2));  // nearest existing folder
    QCOMPARE(f.ui->messages.size(), 1);
    QCOMPARE(f.ui->messages[0].title, title);
    const QString candidate = newPath.isEmpty() ? QString() : folder(newPath);
    // Only texts holding %1 get the candidate's full path filled in.
    QCOMPARE(f.ui->messages[0].text, text.contains("%1") ? text.arg(candidate) : text);
    QCOMPARE(cue->filePath(), newPath.isEmpty() ? stored : candidate);
    QCOMPARE(cue->durationMs(), duration);
    QCOMPARE(cue->loopStartMs(), loopStart);
    QCOMPARE(cue->alias(), QString("Solo"));
    QCOMPARE(cue->remark(), QString("spot on the stage"));
    QCOMPARE(cue->waveform().size(), 2000);  // the dialog keeps the peaks
}

void MissingFilesTest::singleCueDialogSearchesOn()
{
    Cue* cue = missingCue("late.wav", 2000, "Late");
    QDir().mkpath(folder("first"));
    f.audio("later/late.wav", 2.0);
    f.ui->fileOrFolderAnswers = {folder("first"), folder("later")};
    f.ui->searchOnAnswers = {true};
    f.registry->setPlaylist(f.shown());
    f.registry->playCue(cues[0], 0);

    // The first folder is empty, so a question follows; answering true opens a second chooser,
    // which starts at that folder.
    f.trackList->replaceCueAudio(cue);

    QCOMPARE(f.ui->questions.size(), 1);
    QCOMPARE(f.ui->questions[0].title, QString("未找到文件"));
    QCOMPARE(f.ui->questions[0].text, QString("当前文件夹没有找到 \"Late - late.wav\".\n\n是否继续查找?"));
    QCOMPARE(f.ui->chooserFolders.value(1), folder("first"));
    QCOMPARE(cue->filePath(), folder("later/late.wav"));
    QVERIFY(!f.registry->isPlaying());  // a replacement lets the engine go
}

void MissingFilesTest::badFileMarkGoesWithTheOldFile_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("marked");  // after it
    QTest::newRow("replaced by another file") << "other" << false;
    QTest::newRow("replaced by a file of the same name and length") << "same" << false;
    QTest::newRow("found by the folder search") << "search" << false;
    QTest::newRow("chosen in the dialog for a missing cue") << "dialog" << false;
    QTest::newRow("an undecodable file is refused") << "broken" << true;
}

void MissingFilesTest::badFileMarkGoesWithTheOldFile()
{
    QFETCH(QString, way);
    QFETCH(bool, marked);
    // The search and the dialog need a missing cue; the other ways replace the present file of
    // cues[0].
    const bool lost = way == "search" || way == "dialog";
    Cue* cue = lost ? missingCue("marked.wav", 1000) : cues[0];
    // The cue's file was found to hold no audio.
    if (!lost)
        cue->setDuration(2000);
    cue->setBadFile(true);
    // Saved with the mark so the reload below shows whether the replacement cleared it.
    QVERIFY(cue->saveToDatabase(false));

    if (way == "other") {
        QVERIFY(f.trackList->replaceCueFile(cue, f.audio("fixed/other.wav", 1.0)));
    } else if (way == "same") {
        QVERIFY(f.trackList->replaceCueFile(cue, f.audio("fixed/c0.wav", 2.0)));
    } else if (way == "search") {
        f.audio("found/marked.wav", 1.0);
        f.ui->folderAnswers = {folder("found")};
        QVERIFY(QMetaObject::invokeMethod(f.trackList.get(), "onFindMissingFilesWithList",
                                          Q_ARG(QList<Cue*>, {cue})));
        QCOMPARE(cue->filePath(), folder("found/marked.wav"));
    } else if (way == "dialog") {
        f.ui->fileOrFolderAnswers = {f.audio("chosen/marked.wav", 1.0)};
        f.trackList->replaceCueAudio(cue);
        QCOMPARE(cue->filePath(), folder("chosen/marked.wav"));
    } else {
        // The refused file leaves the cue on its old file, so the mark stays.
        QVERIFY(!f.trackList->replaceCueFile(cue, garbage("broken/marked.mp3")));
    }

    QCOMPARE(cue->isBadFile(), marked);
    Cue stored;
    QVERIFY(stored.loadFromDatabase(cue->id()));
    QCOMPARE(stored.isBadFile(), marked);
    // The name column's display text starts with the bad-file mark exactly when the cue is marked.
    const QString shown = f.trackList->model()->index(f.trackList->model()->rowOfCue(cue), SongTableModel::NameColumn)
                              .data()
                              .toString();
    QCOMPARE(shown.startsWith(CueText::kBadFileMark), marked);
}

// Builds main for this test class; the moc include is needed because Q_OBJECT is declared in this
// source file.
QTEST_MAIN(MissingFilesTest)
#include "MissingFilesTest.moc"
