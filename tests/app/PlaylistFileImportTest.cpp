#include "MainWindowFixture.h"
#include "ModalBoxAnswerer.h"

#include "lists/GroupedPlaylistManager.h"
#include "model/PlaylistRows.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <unistd.h>

// A playlist file dropped on the playlist panel of the window while a small
// playlist is shown: once stored, the new playlist joins the tree and the
// table shows it from the cues the import made. The work that would hold the
// window for a long playlist is counted, not timed: rows read back from the
// database for the table, and the shown playlist loaded again.
class PlaylistFileImportTest : public QObject {
    Q_OBJECT

private:
    static constexpr int kEntries = 3000;

    MainWindowFixture f;
    QStringList m_audio;  // one file per entry, in the list's order

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void importedPlaylistIsShownFromItsCues_data();
    void importedPlaylistIsShownFromItsCues();
};

void PlaylistFileImportTest::initTestCase()
{
    QVERIFY(f.initOnce());
    const QString source = f.dir.filePath(QStringLiteral("source.wav"));
    TestAudio::WavSpec spec;
    spec.seconds = 3.0;
    QVERIFY(TestAudio::writeWav(source, spec));
    QDir().mkpath(f.dir.filePath(QStringLiteral("entries")));
    for (int i = 0; i < kEntries; ++i) {
        const QString path = f.dir.filePath(QStringLiteral("entries/entry %1.wav").arg(i, 5, 10, QLatin1Char('0')));
        QCOMPARE(::link(QFile::encodeName(source).constData(), QFile::encodeName(path).constData()), 0);
        m_audio.append(path);
    }
    QByteArray list = "#EXTM3U\n";
    QJsonArray cues;
    for (const QString& path : std::as_const(m_audio)) {
        list += path.toUtf8() + '\n';
        cues.append(QJsonObject{{"filePath", path}, {"duration", 3.0}, {"name", QFileInfo(path).baseName()}});
    }
    const QJsonObject project{{"version", "1.0"}, {"playlistName", "dropped project"}, {"cues", cues}};
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("dropped list.m3u8"), list},
                                      std::pair{QStringLiteral("dropped project.crv"), QJsonDocument(project).toJson()}}) {
        QFile file(f.dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
}

void PlaylistFileImportTest::init()
{
    f.resetSettings();
    f.open();
}

void PlaylistFileImportTest::cleanup()
{
    f.close();
}

void PlaylistFileImportTest::importedPlaylistIsShownFromItsCues_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("M3U8 list") << QStringLiteral("dropped list.m3u8");
    QTest::newRow("project file") << QStringLiteral("dropped project.crv");
}

void PlaylistFileImportTest::importedPlaylistIsShownFromItsCues()
{
    QFETCH(QString, file);
    ModalBoxAnswerer answerer;
    f.showPlaylist(f.firstPlaylist);
    QTRY_COMPARE(f.table()->model()->rowCount(), 3);
    auto* tree = f.window->findChild<GroupedPlaylistManager*>();
    QVERIFY(tree);
    QSignalSpy switched(tree, &GroupedPlaylistManager::playlistSwitched);
    const int treeRows = f.tree()->model()->rowCount();
    const qint64 readBefore = PlaylistRows::songIdsRead();

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(f.dir.filePath(file))});
    QWidget* viewport = f.tree()->viewport();
    const QPoint at = viewport->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    QTRY_COMPARE_WITH_TIMEOUT(f.table()->model()->rowCount(), kEntries, 60000);
    QVERIFY2(answerer.texts().isEmpty(), qPrintable(answerer.texts().join(QStringLiteral(" / "))));

    // The table took the cues the import made: not one row of the new
    // playlist was read back, nor the shown one's again.
    const qint64 read = PlaylistRows::songIdsRead() - readBefore;
    QVERIFY2(read < kEntries,
             qPrintable(QStringLiteral("%1 playlist rows read from the database for the table after an import of %2")
                            .arg(read)
                            .arg(kEntries)));
    // One row more in the tree, the new playlist's, switched to at once:
    // the shown playlist was not loaded again on the way.
    QCOMPARE(f.tree()->model()->rowCount(), treeRows + 1);
    const int imported = f.tree()->model()->index(treeRows, 0).data(Qt::UserRole).toInt();
    QVERIFY(imported > 0);
    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.first().first().toInt(), imported);
    // Its cues in the file's order, as stored.
    QList<int> stored;
    QVERIFY(f.db()->getPlaylistSongIds(imported, stored));
    QCOMPARE(stored.size(), kEntries);
    for (int row : {0, 1, kEntries / 2, kEntries - 1}) {
        Cue* cue = f.table()->model()->index(row, 0).data(SongTableModel::CueRole).value<Cue*>();
        QVERIFY(cue);
        QCOMPARE(cue->id(), stored.at(row));
        QCOMPARE(cue->filePath(), m_audio.at(row));
    }
}

QTEST_MAIN(PlaylistFileImportTest)
#include "PlaylistFileImportTest.moc"
