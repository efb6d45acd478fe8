/*
 * Drives DatabaseStartup::open against database files that cannot be used and checks the single
 * box it raises, then checks SaveFailureNotice on saves refused after start-up. Each unopenable
 * case prepares its folder through a fill function, either directly in a temporary folder or
 * through a LimitedFolder that is read-only or full. It may also hold the file with a second
 * SQLite connection, then compares the box text and the file's bytes. DatabaseManager is one
 * shared instance, so every test opens it itself and cleanup closes it again.
 */
#include "app/DatabaseStartup.h"
#include "ModalBoxAnswerer.h"
#include "app/SaveFailureNotice.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "support/LimitedFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <sqlite3.h>

// What the operator is told when the database cannot be used as it is: a
// file that cannot be opened ends start-up with a box naming the file, the
// reason and what to do; a damaged one is rescued and the box says where its
// copy is. Saves that fail later show in the status bar.
class DatabaseStartupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Closing after each test lets the next initialize or open start with no file open, whatever
    // the previous test left.
    void cleanup() { DatabaseManager::instance()->close(); }
    void unopenableFileIsNamedWithItsReason_data();
    void unopenableFileIsNamedWithItsReason();
    void damagedFileBoxSaysWhereTheCopyIs();
    void failedSavesShowOncePerBurst();
};

namespace {

// An empty array stands for a file that is missing or cannot be read, which is what the cases
// without a database compare against.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Makes a real database with one saved cue through the application's own code; if initialize fails
// nothing is written and the case fails later on its checks instead.
void writeDatabase(const QString& folder)
{
    DatabaseManager* db = DatabaseManager::instance();
    if (!db->initialize(folder + QStringLiteral("/playlist_data.db")))
        return;
    Cue cue;
    cue.setFilePath(QStringLiteral("/music/a.wav"));
    cue.saveToDatabase(true);
    db->close();
}

}  // namespace

// The kind picks how the folder is prepared in the test below; the reason is the text the box must
// contain. Kind 3 has no fill of its own and gets an empty folder.
void DatabaseStartupTest::unopenableFileIsNamedWithItsReason_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("garbage header") << 0 << QStringLiteral("不是 SQLite 数据库");
    QTest::newRow("an image, not a database") << 1 << QStringLiteral("不是 SQLite 数据库");
    QTest::newRow("read-only data folder with its database") << 2 << QStringLiteral("没有写入权限");
    QTest::newRow("read-only data folder, no database yet") << 3 << QStringLiteral("没有写入权限");
    QTest::newRow("database held by another program") << 4 << QStringLiteral("正被另一个程序占用");
    // As an sqlite3 shell does with a plain "BEGIN EXCLUSIVE" on the log-mode
    // file: reads go on, every write waits for it.
    QTest::newRow("database being written by another program") << 7 << QStringLiteral("正被另一个程序占用");
    QTest::newRow("database on a full disk") << 5 << QStringLiteral("磁盘已满");
    QTest::newRow("data folder on a full disk, no database yet") << 6 << QStringLiteral("磁盘已满");
}

void DatabaseStartupTest::unopenableFileIsNamedWithItsReason()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);

    // For the read-only and full kinds the fill is handed to LimitedFolder rather than called
    // here.
    std::function<void(const QString&)> fill;
    switch (kind) {
    case 0:
        fill = [](const QString& folder) {
            // A database whose first 100 bytes were overwritten.
            writeDatabase(folder);
            QFile file(folder + QStringLiteral("/playlist_data.db"));
            if (file.open(QIODevice::ReadWrite))
                file.write(QByteArray(100, 'x'));
        };
        break;
    case 1:
        fill = [](const QString& folder) {
            // The eight bytes are the PNG signature, followed by 5000 filler bytes.
            writeFile(folder + QStringLiteral("/playlist_data.db"),
                      QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(5000, '\x11'));
        };
        break;
    case 2:
    case 4:
    case 7:
        fill = [](const QString& folder) { writeDatabase(folder); };
        break;
    case 5:
        fill = [](const QString& folder) {
            writeDatabase(folder);
            LimitedFolder::fillUp(folder);
        };
        break;
    case 6:
        fill = [](const QString& folder) { LimitedFolder::fillUp(folder); };
        break;
    default:
        fill = [](const QString&) {};
        break;
    }
    const bool readOnly = kind == 2 || kind == 3;
    const bool full = kind >= 5;
    QTemporaryDir plain;
    std::unique_ptr<LimitedFolder> limited;
    QString folder = plain.path();
    if (readOnly || full) {
        // The limited folder is given 1 MiB (1024 × 1024 bytes).
        limited = std::make_unique<LimitedFolder>(full ? LimitedFolder::Kind::Full : LimitedFolder::Kind::ReadOnly,
                                                  1024 * 1024, fill);
        // Skipped rather than failed where the platform or the user's rights do not allow such a
        // folder.
        if (!limited->usable())
            QSKIP("no read-only or full folder can be made here");
        folder = limited->path();
    } else {
        fill(folder);
    }
    const QString path = folder + QStringLiteral("/playlist_data.db");
    // Taken before the second connection opens, so the last check covers everything start-up did;
    // for kinds 3 and 6 it is empty and stays equal only if no file with content is left behind.
    const QByteArray before = fileBytes(path);
    // Another program holds the file, as an sqlite3 shell does with
    // "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE".
    sqlite3* holder = nullptr;
    // The guard closes the holding connection on every way out, including a failed QCOMPARE;
    // sqlite3_close on a null handle does nothing.
    const auto release = qScopeGuard([&holder] { sqlite3_close(holder); });
    if (kind == 4 || kind == 7) {
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &holder), SQLITE_OK);
        // Kind 4 switches the connection to exclusive locking and runs an UPDATE that leaves every
        // value as it was, so the lock is taken and kept after the statement; kind 7 only starts
        // an exclusive transaction.
        const char* hold = kind == 4 ? "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                       "UPDATE app_metadata SET value = value"
                                     : "BEGIN EXCLUSIVE";
        QCOMPARE(sqlite3_exec(holder, hold, nullptr, nullptr, nullptr), SQLITE_OK);
    }

    ModalBoxAnswerer answerer;
    QElapsedTimer waited;
    waited.start();
    // Open must fail for every kind.
    QVERIFY(!DatabaseStartup::open(DatabaseManager::instance(), path));
    // The lock is waited for once (SQLite's busy timeout of 5 s), not once
    // per write of the start.
    QVERIFY2(waited.elapsed() < 9000, qPrintable(QString::number(waited.elapsed())));
    // Exactly one box: the reason is reported once, not once per failed step.
    QCOMPARE(answerer.texts().size(), 1);
    const QString text = answerer.texts().first();
    QVERIFY2(text.contains(path), qPrintable(text));
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("重新启动")), qPrintable(text));  // what to do
    QCOMPARE(fileBytes(path), before);  // the file is kept as it was
}

void DatabaseStartupTest::damagedFileBoxSaysWhereTheCopyIs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("playlist_data.db"));
    DatabaseManager* db = DatabaseManager::instance();
    QVERIFY(db->initialize(path));
    // One transaction around the inserts gives a single commit for all 2000 saves.
    QVERIFY(db->beginTransaction());
    // 2000 cues with 300-character remarks make a file of several hundred kilobytes, so the 8192
    // random bytes written at its midpoint land far past the header.
    for (int i = 0; i < 2000; ++i) {
        Cue cue;
        cue.setFilePath(QStringLiteral("/music/%1.wav").arg(i));
        cue.setRemark(QString(300, QLatin1Char('r')));
        QVERIFY(cue.saveToDatabase(true));
    }
    QVERIFY(db->commitTransaction());
    db->close();
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(file.size() / 2));
        QByteArray noise(8192, Qt::Uninitialized);
        for (char& byte : noise)
            byte = char(QRandomGenerator::global()->bounded(256));
        file.write(noise);
    }

    ModalBoxAnswerer answerer;
    // Unlike an unopenable file, a damaged one lets start-up succeed; the recovery record names
    // the copy the damaged file was kept as.
    QVERIFY(DatabaseStartup::open(db, path));
    QCOMPARE(answerer.texts().size(), 1);
    const QString text = answerer.texts().first();
    // An empty path is contained in any text, so it is ruled out before the contains check.
    QVERIFY(!db->recovery().damagedCopy.isEmpty());
    QVERIFY2(text.contains(db->recovery().damagedCopy), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("已损坏")), qPrintable(text));
    QVERIFY(QFile::exists(db->recovery().damagedCopy));
}

void DatabaseStartupTest::failedSavesShowOncePerBurst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DatabaseManager* db = DatabaseManager::instance();
    QVERIFY(db->initialize(dir.filePath(QStringLiteral("playlist_data.db"))));
    QMainWindow window;
    // The 300 given here is shorter than the 400 ms waited below, which is what lets the later
    // failure count as a new burst.
    SaveFailureNotice notice(db, window.statusBar(), nullptr, 300);
    Cue cue;
    cue.setFilePath(QStringLiteral("/music/a.wav"));
    QVERIFY(cue.saveToDatabase(true));

    // query_only makes SQLite refuse every write on this connection while reads go on, so saves
    // fail without touching the disk.
    db->execute("PRAGMA query_only = ON");
    cue.setRemark(QStringLiteral("one"));
    QVERIFY(!cue.saveToDatabase(true));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("⚠ 保存失败：没有写入权限"));

    // More failures of the same burst add nothing.
    window.statusBar()->clearMessage();
    for (int i = 0; i < 5; ++i) {
        cue.setRemark(QString::number(i));
        QVERIFY(!cue.saveToDatabase(true));
    }
    QVERIFY(window.statusBar()->currentMessage().isEmpty());

    // After a quiet spell, the next failure shows again.
    QTest::qWait(400);
    cue.setRemark(QStringLiteral("later"));
    QVERIFY(!cue.saveToDatabase(true));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("⚠ 保存失败：没有写入权限"));
    // Writes are allowed again before the test ends.
    db->execute("PRAGMA query_only = OFF");

    // message is static and maps an SQLite error text and code to the status wording, here the
    // full-disk one, without a disk having to fill.
    QCOMPARE(SaveFailureNotice::message(QStringLiteral("database or disk is full"), 13),
             QStringLiteral("⚠ 保存失败：磁盘已满"));
}

QTEST_MAIN(DatabaseStartupTest)
#include "DatabaseStartupTest.moc"
