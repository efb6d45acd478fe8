#include "MainWindowFixture.h"
#include "audiofile/AudioFileDecoder.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// A start over a library whose cues were stored without their lengths (an
// M3U8 import closed or killed before the files' headers were read): the
// window shows as soon as with stored lengths, and the lengths come in the
// background, the shown playlist's first, each stored in its row and each
// the length the file decodes to, while the window goes on answering. The
// same library read with its lengths stored is the measure, taken in the
// same run so that a loaded machine slows both alike.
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
    // The longest the window's event loop may be held while the lengths
    // come in, beyond what the machine itself holds a thread up meanwhile:
    // a window that stops answering, not a figure (StartupBench times that
    // against its 50 ms target on a machine of its own; here other tests
    // load the machine).
    static constexpr double kLongestTurnMs = 300.0;

    MainWindowFixture f;
    int m_shown = -1;
    int m_other = -1;
    qint64 m_readWithLengthsMs = -1;
    qint64 m_decodedMs = -1;  // the song's length as its decode gives it

    static int rowsWithoutLength(int playlistId);
    static qint64 msToReadAllCues();
    // Cues of the registry still without a length (no query: it runs
    // between the window's turns while they are timed).
    static int cuesWithoutLength();

private Q_SLOTS:
    void initTestCase();
    void windowShowsAtOnceAndTheLengthsFollow();
};

int StartWithoutLengthsTest::rowsWithoutLength(int playlistId)
{
    QSqlQuery query = MainWindowFixture::db()->execute(
        QStringLiteral("SELECT COUNT(*) FROM songs JOIN playlist_songs ON songs.id = playlist_songs.song_id "
                       "WHERE playlist_songs.playlist_id = ? AND songs.duration <= 0"),
        {playlistId});
    return query.next() ? query.value(0).toInt() : -1;
}

int StartWithoutLengthsTest::cuesWithoutLength()
{
    const QList<Cue*> cues = MainWindowFixture::cues()->allCues();
    return int(std::count_if(cues.cbegin(), cues.cend(), [](const Cue* cue) { return cue->durationMs() <= 0; }));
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
    AudioFileDecoder decoder;
    QVERIFY(decoder.open(audio));
    std::vector<float> block(8192 * AudioFileDecoder::kChannels);
    qint64 frames = 0;
    while (const qint64 got = decoder.read(block.data(), 8192))
        frames += got;
    m_decodedMs = AudioFileDecoder::framesToMs(frames, AudioFileDecoder::kSampleRate);
    // Each cue a file of its own: hard links of one MP3.
    m_shown = f.storeFilesPlaylist(QStringLiteral("shown"), f.linkCopies(audio, QStringLiteral("shown"), kShownCues),
                                   kSongMs);
    m_other = f.storeFilesPlaylist(QStringLiteral("other"), f.linkCopies(audio, QStringLiteral("other"), kOtherCues),
                                   kSongMs);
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

    // From here the window's turns are timed (a timer of no interval runs
    // once a turn), beside a thread that only sleeps: how late it wakes up
    // is what the machine itself holds a thread up.
    QElapsedTimer sinceTurn;
    double longestTurnMs = 0.0;
    QTimer turns;
    turns.setInterval(0);
    connect(&turns, &QTimer::timeout, this, [&] {
        if (sinceTurn.isValid())
            longestTurnMs = std::max(longestTurnMs, double(sinceTurn.nsecsElapsed()) / 1e6);
        sinceTurn.restart();
    });
    std::atomic<bool> watching{true};
    std::atomic<long long> machineLateNs{0};
    std::thread machine([&] {
        using Clock = std::chrono::steady_clock;
        while (watching.load()) {
            const auto due = Clock::now() + std::chrono::milliseconds(2);
            std::this_thread::sleep_until(due);
            const long long late = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count();
            machineLateNs.store(std::max(machineLateNs.load(), late));
        }
    });
    turns.start();

    // Every cue gets its length, the window's own event loop running
    // meanwhile (QTest's waits sleep between their turns).
    QEventLoop loop;
    QTimer look;
    look.setInterval(50);
    QElapsedTimer waited;
    waited.start();
    connect(&look, &QTimer::timeout, &loop, [&] {
        if (cuesWithoutLength() == 0 || waited.elapsed() > 240000)
            loop.quit();
    });
    look.start();
    loop.exec();
    turns.stop();
    QCOMPARE(cuesWithoutLength(), 0);
    watching.store(false);
    machine.join();
    const double machineMs = double(machineLateNs.load()) / 1e6;
    qInfo("longest turn of the window while the lengths came in: %.1f ms (a sleeping thread woke up at worst %.1f "
          "ms late)",
          longestTurnMs, machineMs);
    QVERIFY2(longestTurnMs <= kLongestTurnMs + machineMs,
             qPrintable(QStringLiteral("a turn of %1 ms; the machine held a thread up to %2 ms")
                            .arg(longestTurnMs)
                            .arg(machineMs)));

    // Each is stored.
    QTRY_COMPARE_WITH_TIMEOUT(rowsWithoutLength(m_shown), 0, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(rowsWithoutLength(m_other), 0, 60000);

    // Every length is the file's as it decodes, whether a waveform parse
    // decoded the file or only its header was read: the table shows no
    // length that changes again later.
    QSqlQuery stored = MainWindowFixture::db()->execute(QStringLiteral("SELECT duration, loop_end_ms FROM songs"));
    int rows = 0;
    while (stored.next()) {
        ++rows;
        const qint64 duration = stored.value(0).toLongLong();
        QVERIFY2(qAbs(duration - m_decodedMs) <= 1,
                 qPrintable(QStringLiteral("stored %1 ms, the file decodes to %2 ms").arg(duration).arg(m_decodedMs)));
        QCOMPARE(stored.value(1).toLongLong(), duration);
    }
    QCOMPARE(rows, kShownCues + kOtherCues);
    for (Cue* cue : MainWindowFixture::cues()->allCues()) {
        QVERIFY(qAbs(cue->durationMs() - m_decodedMs) <= 1);
        QCOMPARE(cue->loopEndMs(), cue->durationMs());
    }
    f.close();
}

QTEST_MAIN(StartWithoutLengthsTest)
#include "StartWithoutLengthsTest.moc"
