#include "FakeExportUi.h"
#include "exchange/M3U8PlaylistIO.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "playback/FakePlaybackEngine.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <cstring>

// An M3U8 list of many cues is being imported when the program is killed
// (SIGKILL): the next start finds the database as it was, with no half
// playlist and no cue left over. The import runs in a child process (this
// program started with --child), which reports when it is well into the
// storing and goes on; it stops short of the end, so that the kill lands
// while parts of the playlist are stored and others are not.
namespace {

constexpr int kCues = 20000;

struct StoringUi : FakeExportUi {
    bool told = false;
    void progressSet(int value) override
    {
        FakeExportUi::progressSet(value);
        const int storing = value - progressMaximum / 2;  // the second half of the progress
        if (!told && storing > progressMaximum / 2 * 6 / 10) {
            std::printf("storing\n");
            std::fflush(stdout);
            told = true;
        }
        while (storing > progressMaximum / 2 * 9 / 10)
            QThread::msleep(100);  // until killed
    }
};

int runChild(const QString& dbPath, const QString& listPath)
{
    if (!DatabaseManager::instance()->initialize(dbPath))
        return 2;
    AudioEngine transport(new FakePlaybackEngine());
    CueManager cues(&transport);
    StoringUi ui;
    M3U8PlaylistIO::importM3U8(listPath, ui, &cues);
    return 3;  // the import ended before the kill
}

int count(const char* sql)
{
    QSqlQuery query = DatabaseManager::instance()->execute(QString::fromLatin1(sql));
    return query.next() ? query.value(0).toInt() : -1;
}

}  // namespace

class KilledImportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startAfterAKillFindsNoHalfPlaylist();
};

void KilledImportTest::startAfterAKillFindsNoHalfPlaylist()
{
    QTemporaryDir dir;
    const QString dbPath = dir.filePath("main.db");
    QVERIFY(TestAudio::writeWav(dir.filePath("x.wav"), TestAudio::WavSpec{}));
    QFile list(dir.filePath("many.m3u8"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("#EXTM3U\n");
    for (int i = 0; i < kCues; ++i)
        list.write("x.wav\n");
    list.close();
    DatabaseManager* db = DatabaseManager::instance();
    QVERIFY(db->initialize(dbPath));
    PlaylistGroup kept;
    kept.name = QStringLiteral("show");
    QVERIFY(db->insertPlaylistGroup(kept, 0));
    db->close();

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--child", dbPath, list.fileName()});
    QVERIFY(child.waitForStarted());
    bool storing = false;
    // A guard against a child that hangs, not a speed requirement.
    while (!storing && (child.canReadLine() || child.waitForReadyRead(120000))) {
        while (child.canReadLine())
            storing = storing || child.readLine().trimmed() == "storing";
    }
    QVERIFY2(storing, qPrintable(QStringLiteral("the child ended with exit code %1").arg(child.exitCode())));
    QCOMPARE(child.state(), QProcess::Running);
    child.kill();  // SIGKILL: no close, no destructor
    QVERIFY(child.waitForFinished());

    QVERIFY(db->initialize(dbPath));
    QList<PlaylistGroup> listed;
    QVERIFY(db->loadAllPlaylistGroups(listed));
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().name, QStringLiteral("show"));
    QCOMPARE(count("SELECT COUNT(*) FROM playlist_groups"), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM songs"), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM playlist_songs"), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM app_metadata WHERE key GLOB 'unfinished_import:*'"), 0);
    db->close();
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    KilledImportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KilledImportTest.moc"
