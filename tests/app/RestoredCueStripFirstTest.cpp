#include "MainWindowFixture.h"
#include "lists/DurationProbeQueue.h"

#include <QElapsedTimer>
#include <QtTest>


// A start over a library stored without lengths or peaks (an M3U8 import
// closed before its files were read), with a long cue selected when the
// program was last closed: its waveform strip, a whole decode of its file,
// comes before the other playlists' header reads, which two cores would
// share with it. The shown playlist's lengths still come at once.
class RestoredCueStripFirstTest : public QObject {
    Q_OBJECT

private:
    static constexpr int kShownCues = 10;
    static constexpr int kOtherCues = 300;

    MainWindowFixture f;
    int m_shown = -1;
    int m_other = -1;
    int m_selectedId = -1;
    QSet<int> m_otherIds;

private Q_SLOTS:
    void initTestCase();
    void otherPlaylistsWaitForTheRestoredCuesStrip();
};

void RestoredCueStripFirstTest::initTestCase()
{
    QVERIFY(f.initEmpty());
    f.resetSettings();
    TestAudio::WavSpec spec;
    spec.seconds = 3.0;
    const QString song = f.dir.filePath(QStringLiteral("song.mp3"));
    QVERIFY(TestAudio::makeFile(song, spec));
    // Long enough that its decode outlasts the shown playlist's header
    // reads many times over.
    spec.seconds = 300.0;
    spec.signal = TestAudio::Signal::Noise;
    const QString longSong = f.dir.filePath(QStringLiteral("long.mp3"));
    QVERIFY(TestAudio::makeFile(longSong, spec));
    QList<int> shownIds;
    QList<int> otherIds;
    m_shown = f.storeFilesPlaylist(QStringLiteral("shown"),
                                   QStringList{longSong} + f.linkCopies(song, QStringLiteral("shown"), kShownCues - 1),
                                   0, &shownIds);
    m_other = f.storeFilesPlaylist(QStringLiteral("other"), f.linkCopies(song, QStringLiteral("other"), kOtherCues), 0,
                                   &otherIds);
    QVERIFY(m_shown > 0 && m_other > 0);
    m_selectedId = shownIds.first();
    m_otherIds = QSet<int>(otherIds.cbegin(), otherIds.cend());
    QSettings().setValue(SettingsKeys::kLastSelectedPlaylistId, m_shown);
    QSettings().setValue(SettingsKeys::kLastSelectedCueId, m_selectedId);
}

void RestoredCueStripFirstTest::otherPlaylistsWaitForTheRestoredCuesStrip()
{
    // The registry reads every stored cue on its first use: the moments are
    // taken from the cues themselves, whoever gives them their length.
    QElapsedTimer clock;
    clock.start();
    Cue* selected = MainWindowFixture::cues()->getCue(m_selectedId);
    QVERIFY(selected && selected->waveform().isEmpty());
    qint64 stripAtMs = -1;
    connect(selected, &Cue::waveformReady, this, [&] {
        if (stripAtMs < 0)
            stripAtMs = clock.elapsed();
    });
    qint64 firstOtherAtMs = -1;
    qint64 lastShownAtMs = -1;
    int otherFound = 0;
    int shown = 0;
    for (Cue* cue : MainWindowFixture::cues()->allCues()) {
        const bool other = m_otherIds.contains(cue->id());
        shown += other ? 0 : 1;
        connect(cue, &Cue::durationChanged, this, [&, other, cue](qlonglong duration) {
            if (duration <= 0 || cue == selected)
                return;
            if (!other) {
                lastShownAtMs = clock.elapsed();
            } else if (otherFound++ == 0) {
                firstOtherAtMs = clock.elapsed();
            }
        });
    }
    QCOMPARE(shown, kShownCues);

    const qint64 openedAtMs = clock.elapsed();
    f.open();
    QCOMPARE(f.table()->model()->rowCount(), kShownCues);
    QTRY_COMPARE_WITH_TIMEOUT(otherFound, kOtherCues, 60000);
    qInfo("shown lengths by %lld ms, the selected cue's strip at %lld ms, the first other length at %lld ms",
          lastShownAtMs, stripAtMs, firstOtherAtMs);
    QVERIFY2(lastShownAtMs >= 0, "the shown playlist's cues got no length");
    // The hold ends with the strip, or after DurationProbeQueue::kLaterHoldMs
    // on a machine too slow for the decode.
    QVERIFY2(stripAtMs >= 0
                 && (firstOtherAtMs >= stripAtMs
                     || firstOtherAtMs >= openedAtMs + DurationProbeQueue::kLaterHoldMs),
             qPrintable(QStringLiteral("the first of the other playlists' lengths came at %1 ms, the selected "
                                       "cue's strip at %2 ms")
                            .arg(firstOtherAtMs)
                            .arg(stripAtMs)));
    QVERIFY2(lastShownAtMs < stripAtMs,
             qPrintable(QStringLiteral("the shown playlist's lengths came by %1 ms, after the strip at %2 ms")
                            .arg(lastShownAtMs)
                            .arg(stripAtMs)));
    f.close();
}

QTEST_MAIN(RestoredCueStripFirstTest)
#include "RestoredCueStripFirstTest.moc"
