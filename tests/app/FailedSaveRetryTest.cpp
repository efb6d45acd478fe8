#include "MainWindowFixture.h"
#include "app/SaveRetry.h"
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
    QString storedAlias(int cueId) const
    {
        return storedText("SELECT alias FROM songs WHERE id = ?", cueId);
    }
    QString storedText(const char* query, int id) const;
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
    void failedPlaylistEditIsStoredOnceWritesAreTaken();
};

QString FailedSaveRetryTest::storedText(const char* query, int id) const
{
    sqlite3* db = nullptr;
    QString alias;
    const QByteArray path = QFile::encodeName(MainWindowFixture::db()->databasePath());
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(statement, 1, id);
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

// A playlist renamed, or given another play mode, while the database takes
// no writes keeps its new name and mode, is not reported as renamed, and is
// stored once writes are taken again.
void FailedSaveRetryTest::failedPlaylistEditIsStoredOnceWritesAreTaken()
{
    auto* tree = f.window->findChild<GroupedPlaylistManager*>();
    QVERIFY(tree);
    const int id = f.firstPlaylist;
    const QString storedName = storedText("SELECT name FROM playlist_groups WHERE id = ?", id);
    const QString storedMode = storedText("SELECT play_mode FROM playlist_groups WHERE id = ?", id);
    QSignalSpy status(tree, &GroupedPlaylistManager::statusMessage);
    QAbstractItemModel* model = f.tree()->model();
    const QModelIndexList rows = model->match(model->index(0, 0), GroupedPlaylistManager::PlaylistIdRole, id, 1,
                                              Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(rows.size(), 1);
    takeWrites(false);

    // The operator renames it in the tree and picks another play mode.
    QVERIFY(model->setData(rows.first(), QStringLiteral("第二幕"), Qt::EditRole));
    QVERIFY(tree->setPlaylistPlayMode(id, 5));
    QTRY_VERIFY(pendingLabel());
    for (const QList<QVariant>& message : std::as_const(status))
        QVERIFY2(!message.at(0).toString().startsWith(QStringLiteral("已重命名")), qPrintable(message.at(0).toString()));
    // Told well after the retries that found no cue to store.
    QTest::qWait(3 * SaveRetry::kRetryMs);
    QVERIFY(pendingLabel());
    QCOMPARE(storedText("SELECT name FROM playlist_groups WHERE id = ?", id), storedName);
    QCOMPARE(model->data(rows.first()).toString(), QStringLiteral("第二幕"));

    takeWrites(true);
    QTRY_COMPARE_WITH_TIMEOUT(storedText("SELECT name FROM playlist_groups WHERE id = ?", id), QStringLiteral("第二幕"),
                              5000);
    QCOMPARE(storedText("SELECT play_mode FROM playlist_groups WHERE id = ?", id), QStringLiteral("5"));
    QVERIFY(storedMode != QStringLiteral("5"));
    QTRY_VERIFY(!pendingLabel());
}

QTEST_MAIN(FailedSaveRetryTest)
#include "FailedSaveRetryTest.moc"
