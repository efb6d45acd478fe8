#include "MainWindowFixture.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QtTest>

#include <unistd.h>

// A start over a library whose cues were stored without their lengths (an
// M3U8 import closed or killed before the files' headers were read): the
// window shows as soon as with stored lengths, and the lengths come in the
// background, the shown playlist's first, each stored in its row. The same
// library read with its lengths stored is the measure, taken in the same run
// so that a loaded machine slows both alike.
class StartWithoutLengthsTest : public QObject {
    Q_OBJECT

private:
    // Enough cues that reading each file's header before the window shows
    // takes many seconds (MP3 files, as an M3U8 list mostly names: about
    // 1 ms each on a quiet machine).
    static constexpr int kShownCues = 300;
    static constexpr int kOtherCues = 9700;
    // Reading the cues without their lengths may cost this much more than
    // reading them with their lengths: a tenth of what one header per cue
    // costs.
    static constexpr qint64 kReadMarginMs = 1000;
    // Building and showing the window on top of reading the cues (the
    // start-up benchmark's target is 300 ms above an empty database; this
    // leaves room for a loaded test machine).
    static constexpr qint64 kWindowBuildMs = 3000;
    static constexpr qint64 kSongMs = 3000;

    MainWindowFixture f;
    int m_shown = -1;
    int m_other = -1;
    qint64 m_readWithLengthsMs = -1;

    int storePlaylist(const QString& name, int cues, const QString& audio);
    static int rowsWithoutLength(int playlistId);
    static qint64 msToReadAllCues();

private Q_SLOTS:
    void initTestCase();
    void windowShowsAtOnceAndTheLengthsFollow();
};

int StartWithoutLengthsTest::storePlaylist(const QString& name, int cues, const QString& audio)
{
    DatabaseManager* db = MainWindowFixture::db();
    PlaylistGroup group;
    group.name = name;
    int sortOrder = 0;
    db->getNextGroupSortOrder(sortOrder);
    if (!db->insertPlaylistGroup(group, sortOrder) || !db->beginTransaction())
        return -1;
    for (int i = 0; i < cues; ++i) {
        // Each cue a file of its own: hard links of one MP3.
        const QString path = f.dir.filePath(QStringLiteral("%1 %2.mp3").arg(name).arg(i, 5, 10, QLatin1Char('0')));
        if (::link(QFile::encodeName(audio).constData(), QFile::encodeName(path).constData()) != 0)
            return -1;
        Cue cue(-1, name, path);
        cue.setDuration(kSongMs);
        cue.setLoopRange(0, kSongMs, true);
        if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(group.id, cue.id(), i))
            return -1;
    }
    return db->commitTransaction() ? group.id : -1;
}

int StartWithoutLengthsTest::rowsWithoutLength(int playlistId)
{
    QSqlQuery query = MainWindowFixture::db()->execute(
        QStringLiteral("SELECT COUNT(*) FROM songs JOIN playlist_songs ON songs.id = playlist_songs.song_id "
                       "WHERE playlist_songs.playlist_id = ? AND songs.duration <= 0"),
        {playlistId});
    return query.next() ? query.value(0).toInt() : -1;
}

qint64 StartWithoutLengthsTest::msToReadAllCues()
{
    QElapsedTimer timer;
    timer.start();
    QList<Cue*> loaded;
    const bool read = MainWindowFixture::db()->loadAllCues(loaded);
    const qint64 ms = timer.elapsed();
    qDeleteAll(loaded);
    return read && loaded.size() == kShownCues + kOtherCues ? ms : -1;
}

void StartWithoutLengthsTest::initTestCase()
{
    QVERIFY(f.initEmpty());
    f.resetSettings();
    TestAudio::WavSpec spec;
    spec.seconds = double(kSongMs) / 1000.0;
    const QString audio = f.dir.filePath(QStringLiteral("song.mp3"));
    QVERIFY(TestAudio::makeFile(audio, spec));
    m_shown = storePlaylist(QStringLiteral("shown"), kShownCues, audio);
    m_other = storePlaylist(QStringLiteral("other"), kOtherCues, audio);
    QVERIFY(m_shown > 0 && m_other > 0);

    // The measure: every cue read with its length stored.
    QCOMPARE(rowsWithoutLength(m_shown), 0);
    m_readWithLengthsMs = msToReadAllCues();
    QVERIFY(m_readWithLengthsMs >= 0);
    qInfo("all cues read with their lengths in %lld ms", m_readWithLengthsMs);

    // Then without: length 0, loop region 0..0, as an M3U8 import stores them.
    MainWindowFixture::db()->execute(QStringLiteral("UPDATE songs SET duration = 0, loop_end_ms = 0"));
    QCOMPARE(rowsWithoutLength(m_shown), kShownCues);
    QCOMPARE(rowsWithoutLength(m_other), kOtherCues);
    const qint64 readWithoutLengthsMs = msToReadAllCues();
    qInfo("all cues read without their lengths in %lld ms", readWithoutLengthsMs);
    QVERIFY2(readWithoutLengthsMs >= 0 && readWithoutLengthsMs <= m_readWithLengthsMs + kReadMarginMs,
             qPrintable(QStringLiteral("read in %1 ms without lengths, %2 ms with them")
                            .arg(readWithoutLengthsMs)
                            .arg(m_readWithLengthsMs)));
    QCOMPARE(rowsWithoutLength(m_shown), kShownCues);
    QSettings().setValue(SettingsKeys::kLastSelectedPlaylistId, m_shown);
}

void StartWithoutLengthsTest::windowShowsAtOnceAndTheLengthsFollow()
{
    QElapsedTimer start;
    start.start();
    // The registry reads every stored cue on its first use, as the window's
    // construction does at a start.
    MainWindowFixture::cues();
    f.open();
    const qint64 shownAfterMs = start.elapsed();
    qInfo("the window showed after %lld ms", shownAfterMs);
    QVERIFY2(shownAfterMs <= m_readWithLengthsMs + kWindowBuildMs,
             qPrintable(QStringLiteral("the window showed after %1 ms; the cues read with their lengths in %2 ms")
                            .arg(shownAfterMs)
                            .arg(m_readWithLengthsMs)));
    QCOMPARE(f.table()->model()->rowCount(), kShownCues);

    // The shown rows get their lengths first, then every other cue; each
    // is stored.
    QTRY_COMPARE_WITH_TIMEOUT(rowsWithoutLength(m_shown), 0, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(rowsWithoutLength(m_other), 0, 240000);
    for (Cue* cue : MainWindowFixture::cues()->allCues()) {
        QVERIFY(qAbs(cue->durationMs() - kSongMs) < 100);
        QCOMPARE(cue->loopEndMs(), cue->durationMs());
    }
    f.close();
}

QTEST_MAIN(StartWithoutLengthsTest)
#include "StartWithoutLengthsTest.moc"
