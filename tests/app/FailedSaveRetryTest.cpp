#include "MainWindowFixture.h"
#include "lists/GroupedPlaylistManager.h"

#include <QLabel>
#include <QSqlQuery>
#include <QtTest>

#include <sqlite3.h>

// An edit whose save fails (the database takes no writes: a full disk, a
// read-only mount, here SQLite's query_only switch) is not lost: the window
// says so until it is stored, and stores it by itself once writes are
// taken again, without a further edit or a close. An add that fails says why.
class FailedSaveRetryTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;

    // The name as another program reads it from the file: what a kill -9
    // leaves.
    QString storedAlias(int cueId) const;
    QLabel* pendingLabel() const;
    void takeWrites(bool take)
    {
        MainWindowFixture::db()->execute(take ? QStringLiteral("PRAGMA query_only = OFF")
                                              : QStringLiteral("PRAGMA query_only = ON"));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(f.initOnce()); }
    void init()
    {
        f.resetSettings();
        f.open();
        f.showPlaylist(f.firstPlaylist);
    }
    void cleanup()
    {
        takeWrites(true);
        f.close();
    }
    void failedEditIsStoredOnceWritesAreTaken();
    void failedAddSaysWhy();
};

QString FailedSaveRetryTest::storedAlias(int cueId) const
{
    sqlite3* db = nullptr;
    QString alias;
    const QByteArray path = QFile::encodeName(MainWindowFixture::db()->databasePath());
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT alias FROM songs WHERE id = ?", -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(statement, 1, cueId);
            if (sqlite3_step(statement) == SQLITE_ROW)
                alias = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return alias;
}

QLabel* FailedSaveRetryTest::pendingLabel() const
{
    for (QLabel* label : f.window->statusBar()->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().startsWith(QStringLiteral("⚠ 未保存")))
            return label;
    }
    return nullptr;
}

void FailedSaveRetryTest::failedEditIsStoredOnceWritesAreTaken()
{
    Cue* cue = f.cue(f.firstPlaylist, 0);
    takeWrites(false);
    // The operator renames the cue in the table.
    QAbstractItemModel* model = f.table()->model();
    QVERIFY(model->setData(model->index(0, SongTableModel::NameColumn), QStringLiteral("入场"), Qt::EditRole));
    QCOMPARE(cue->alias(), QStringLiteral("入场"));
    QCOMPARE(storedAlias(cue->id()), QString());

    // Told, and still told well after a status message would have gone.
    QTRY_VERIFY(pendingLabel());
    QVERIFY2(pendingLabel()->text().contains(QStringLiteral("没有写入权限")), qPrintable(pendingLabel()->text()));
    QTest::qWait(6000);
    QVERIFY(pendingLabel());
    QCOMPARE(storedAlias(cue->id()), QString());

    // Writes are taken again: the edit lands by itself, within a retry.
    takeWrites(true);
    QTRY_COMPARE_WITH_TIMEOUT(storedAlias(cue->id()), QStringLiteral("入场"), 5000);
    QTRY_VERIFY(!pendingLabel());
    QVERIFY(!cue->isDirty());
}

void FailedSaveRetryTest::failedAddSaysWhy()
{
    auto* tree = f.window->findChild<GroupedPlaylistManager*>();
    QVERIFY(tree);
    QSignalSpy status(tree, &GroupedPlaylistManager::statusMessage);
    takeWrites(false);
    QVERIFY(QMetaObject::invokeMethod(tree, "onAddPlaylist"));  // the "+" of the playlist panel
    QTRY_VERIFY(!status.isEmpty());
    QCOMPARE(status.last().at(0).toString(), QStringLiteral("添加播放列表失败：没有写入权限"));
}

QTEST_MAIN(FailedSaveRetryTest)
#include "FailedSaveRetryTest.moc"
