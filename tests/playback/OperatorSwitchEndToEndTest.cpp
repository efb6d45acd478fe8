#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "audiofile/PcmBuffer.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "playback/PlaybackEngine.h"
#include "support/DiskTransportShow.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr qint64 kBlockFrames = 512;  // what the output device asks for at a time

qint64 msFrames(qint64 ms)
{
    return PcmBuffer::msToFrames(ms);
}

// The playing cue is on the left and counts its frames there ((frame + 1) /
// 2^21, exact in a float); the cue switched to is a constant on the right.
constexpr double kRampScale = 2097152.0;
constexpr float kNextLevel = 0.5f;

QVector<float> countingLeft(qint64 frames)
{
    QVector<float> samples(frames * 2, 0.0f);
    for (qint64 f = 0; f < frames; ++f)
        samples[f * 2] = float(double(f + 1) / kRampScale);
    return samples;
}

QVector<float> constantRight(qint64 frames)
{
    QVector<float> samples(frames * 2, 0.0f);
    for (qint64 f = 0; f < frames; ++f)
        samples[f * 2 + 1] = kNextLevel;
    return samples;
}

enum class Way { Next, Previous, PlayCue, Row, Stop, Pause };

}  // namespace

Q_DECLARE_METATYPE(Way)

// The operator switches from the playing cue to another one, with crossfade
// on and off: the next cue must be heard at once and the one that played
// must be gone once the fade time has passed. The real transport, play order
// and engine play through SDL's "disk" driver, which writes every block the
// device plays to a file.
class OperatorSwitchEndToEndTest : public QObject {
    Q_OBJECT

private:
    DiskTransportShow m_show;

private Q_SLOTS:
    void initTestCase();
    void switchIsHeardAtOnce_data();
    void switchIsHeardAtOnce();
    void pressWhileTheNextCueIsLinedUp_data();
    void pressWhileTheNextCueIsLinedUp();
};

void OperatorSwitchEndToEndTest::initTestCase()
{
    QVERIFY(m_show.initialize(QStringLiteral("switch.db")));  // before any SDL initialisation in this process
}

void OperatorSwitchEndToEndTest::switchIsHeardAtOnce_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("crossfade");
    QTest::addColumn<qint64>("nextMs");
    QTest::addColumn<qint64>("fadeMs");  // how long the playing cue is still heard

    const QList<std::pair<Way, const char*>> ways = {
        {Way::Next, "next"}, {Way::Previous, "previous"}, {Way::PlayCue, "playCue"}, {Way::Row, "a row's start"}};
    for (const auto& [way, name] : ways) {
        QTest::addRow("%s, crossfade 3 s", name) << way << true << qint64(20000) << qint64(3000);
        QTest::addRow("%s, crossfade off", name) << way << false << qint64(20000) << qint64(0);
    }
    // A 3 s crossfade needs cues of 4 s: refused, the switch happens all the same.
    QTest::addRow("next, crossfade refused") << Way::Next << true << qint64(2500) << qint64(0);
}

void OperatorSwitchEndToEndTest::switchIsHeardAtOnce()
{
    QFETCH(Way, way);
    QFETCH(bool, crossfade);
    QFETCH(qint64, nextMs);
    QFETCH(qint64, fadeMs);

    const QString first = m_show.writeCue(QStringLiteral("playing"), countingLeft(msFrames(20000)));
    const QString second = m_show.writeCue(QStringLiteral("next%1").arg(nextMs), constantRight(msFrames(nextMs)));
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    qint64 pressedAt = -1;  // the playing cue's position at the press, in frames
    qint64 handlingFrames = 0;  // how long the press took to handle
    const DeviceOutput out = m_show.play([&](AudioEngine& transport, CueManager& manager) {
        Cue* a = DiskTransportShow::makeCue(manager, first);
        Cue* b = DiskTransportShow::makeCue(manager, second);
        QVERIFY(a && b);
        transport.setCrossfadeEnabled(crossfade);
        transport.setCrossfadeDuration(3);
        manager.setPlayMode(CueManager::ListLoop);
        manager.setPlaylist({a, b});
        manager.playPlaylist();
        QTRY_VERIFY_WITH_TIMEOUT(transport.getPosition() >= 2000, 5000);
        pressedAt = msFrames(transport.getPosition());
        QElapsedTimer handling;
        handling.start();
        switch (way) {
        case Way::Next:
            manager.playNext();
            break;
        case Way::Previous:
            manager.playPrevious();  // from the first cue: the last one
            break;
        case Way::PlayCue:
            manager.playCue(b, 0);
            break;
        case Way::Row:
            // What a double click on a row and play on a selected row do.
            manager.setPlaylist({a, b});
            manager.setCurrentIndex(1);
            manager.playPlaylist();
            break;
        }
        handlingFrames = msFrames(handling.elapsed());
        QCOMPARE(transport.getCurrentCue(), b);
        QTest::qWait(int(fadeMs) + 1000);
    });
    QVERIFY(!QTest::currentTestFailed());

    // Where the output was at the press: the playing cue counts its frames,
    // so output frame f carries its frame f - offset once its start ramp is over.
    qint64 firstHeard = -1;
    for (qint64 f = 0; f < out.frames() && firstHeard < 0; ++f) {
        if (out.left(f) != 0.0f)
            firstHeard = f;
    }
    QVERIFY2(firstHeard >= 0, "the playing cue is heard");
    const qint64 settled = firstHeard + PlaybackRenderer::kDeclickFrames + 1;
    const qint64 offset = settled - (qint64(std::llround(double(out.left(settled)) * kRampScale)) - 1);
    const qint64 pressedOut = pressedAt + offset;

    qint64 nextHeard = -1;
    for (qint64 f = firstHeard; f < out.frames() && nextHeard < 0; ++f) {
        if (out.right(f) != 0.0f)
            nextHeard = f;
    }
    QVERIFY2(nextHeard > 0, "the cue switched to is heard");
    // Within the block under way and the next, after the press was handled.
    const qint64 lateFrames = nextHeard - pressedOut;
    qInfo("next cue heard %.1f ms after the press (handled in %.1f ms)", double(lateFrames) * 1000.0 / kRate,
          double(handlingFrames) * 1000.0 / kRate);
    QVERIFY2(lateFrames <= 2 * kBlockFrames + handlingFrames,
             qPrintable(QString("pressed at %1 ms of the playing cue, the next cue came in %2 ms later")
                            .arg(pressedAt * 1000 / kRate)
                            .arg(lateFrames * 1000 / kRate)));

    // The cue that played is silent once the fade time has passed, and the
    // next one plays on alone. Without a fade the next cue's start ramps in
    // from the last sample heard, which dies away with the ramp.
    const qint64 goneFrom = nextHeard + msFrames(fadeMs) + (fadeMs > 0 ? 0 : PlaybackRenderer::kDeclickFrames) + 1;
    qint64 lastOld = -1;
    for (qint64 f = nextHeard; f < out.frames(); ++f) {
        if (out.left(f) != 0.0f)
            lastOld = f;
    }
    QVERIFY2(lastOld < goneFrom,
             qPrintable(QString("the cue switched from is heard %1 ms after the next one came in")
                            .arg((lastOld - nextHeard) * 1000 / kRate)));
    QVERIFY2(out.frames() > goneFrom + msFrames(300), "the output runs on past the fade");
    for (qint64 f = goneFrom + PlaybackRenderer::kDeclickFrames; f < goneFrom + msFrames(300); ++f)
        QCOMPARE(out.right(f), kNextLevel);
}

void OperatorSwitchEndToEndTest::pressWhileTheNextCueIsLinedUp_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<float>("heardLevel");  // the cue heard after the press (0: none)
    // A plays, B is lined up to follow it back to back; C is the last cue.
    QTest::newRow("next: the cue lined up, at once") << Way::Next << kNextLevel;
    QTest::newRow("previous: from the cue heard") << Way::Previous << kNextLevel / 2;
    QTest::newRow("playCue (a cart tile)") << Way::PlayCue << kNextLevel / 2;
    QTest::newRow("a row's start") << Way::Row << kNextLevel / 2;
    QTest::newRow("stop (Esc)") << Way::Stop << 0.0f;
    QTest::newRow("pause (F5), then resume") << Way::Pause << kNextLevel;
}

void OperatorSwitchEndToEndTest::pressWhileTheNextCueIsLinedUp()
{
    QFETCH(Way, way);
    QFETCH(float, heardLevel);
    const qint64 firstMs = 3000;
    const QString first = m_show.writeCue(QStringLiteral("lined-a"), countingLeft(msFrames(firstMs)));
    const QString second = m_show.writeCue(QStringLiteral("lined-b"), constantRight(msFrames(3000)));
    QVector<float> quieter = constantRight(msFrames(3000));
    for (float& sample : quieter)
        sample /= 2.0f;
    const QString third = m_show.writeCue(QStringLiteral("lined-c"), quieter);
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !third.isEmpty());

    qint64 pressedAt = -1;
    qint64 handlingFrames = 0;
    const DeviceOutput out = m_show.play([&](AudioEngine& transport, CueManager& manager) {
        Cue* a = DiskTransportShow::makeCue(manager, first);
        Cue* b = DiskTransportShow::makeCue(manager, second);
        Cue* c = DiskTransportShow::makeCue(manager, third);
        QVERIFY(a && b && c);
        transport.setCrossfadeEnabled(false);
        transport.setPauseFadeEnabled(false);
        manager.setPlayMode(CueManager::ListLoop);
        manager.setPlaylist({a, b, c});
        manager.playPlaylist();
        // C is decoded ahead too: what is measured is the switch, not a decode.
        transport.prioritizePreload(c);
        QTRY_VERIFY_WITH_TIMEOUT(transport.isCached(third), 2000);
        // The last second of A: B is lined up to follow it, not heard yet.
        QTRY_VERIFY_WITH_TIMEOUT(transport.unheardCue() == b, int(firstMs) + 2000);
        QCOMPARE(transport.getCurrentCue(), a);
        pressedAt = msFrames(transport.getPosition());
        QVERIFY2(pressedAt < msFrames(firstMs - 300), "pressed well before the end of the playing cue");
        QElapsedTimer handling;
        handling.start();
        switch (way) {
        case Way::Next:
            manager.playNext();
            break;
        case Way::Previous:
            manager.playPrevious();  // from A, the cue heard: the last one
            break;
        case Way::PlayCue:
            manager.playCue(c, 0);
            break;
        case Way::Row:
            manager.setPlaylist({a, b, c});
            manager.setCurrentIndex(2);
            manager.playPlaylist();
            break;
        case Way::Stop:
            manager.stopPlaylist();
            break;
        case Way::Pause:
            manager.pausePlaylist();
            break;
        }
        handlingFrames = msFrames(handling.elapsed());
        if (way == Way::Pause) {
            QCOMPARE(transport.getState(), AudioEngine::Paused);
            QTest::qWait(500);
            manager.playPlaylist();  // resumes A; B still follows it
            QTRY_VERIFY_WITH_TIMEOUT(transport.getCurrentCue() == b, int(firstMs) + 10000);
        }
        QTest::qWait(int(firstMs));
    });
    QVERIFY(!QTest::currentTestFailed());

    qint64 firstHeard = -1;
    for (qint64 f = 0; f < out.frames() && firstHeard < 0; ++f) {
        if (out.left(f) != 0.0f)
            firstHeard = f;
    }
    QVERIFY2(firstHeard >= 0, "the playing cue is heard");
    const qint64 settled = firstHeard + PlaybackRenderer::kDeclickFrames + 1;
    const qint64 offset = settled - (qint64(std::llround(double(out.left(settled)) * kRampScale)) - 1);
    const qint64 pressedOut = pressedAt + offset;
    const qint64 allowed = 2 * kBlockFrames + handlingFrames;

    // A is gone from the press on (a short fall), or, paused, from the
    // press to the resume.
    qint64 lastA = -1;  // the last frame of A heard before it was left
    qint64 rightFrom = -1;
    for (qint64 f = firstHeard; f < out.frames(); ++f) {
        if (out.right(f) != 0.0f) {
            rightFrom = f;
            break;
        }
        if (out.left(f) != 0.0f)
            lastA = f;
    }
    if (way == Way::Pause) {
        // Resumed where it was heard, played to its end, and B follows it
        // on the next frame.
        const qint64 heardFrame = qint64(std::llround(double(out.left(lastA)) * kRampScale)) - 1;
        QVERIFY2(std::llabs(heardFrame - (msFrames(firstMs) - 1)) <= 1,
                 qPrintable(QString("the playing cue was heard to frame %1 of %2").arg(heardFrame).arg(msFrames(firstMs))));
        QVERIFY2(rightFrom >= 0 && rightFrom - lastA <= 2,
                 qPrintable(QString("the next cue came %1 frames after the end of the playing one").arg(rightFrom - lastA)));
    } else {
        QVERIFY2(lastA - pressedOut <= allowed + PlaybackRenderer::kEdgeFrames,
                 qPrintable(QString("the playing cue was heard %1 ms after the press").arg((lastA - pressedOut) * 1000 / kRate)));
    }
    if (heardLevel == 0.0f) {
        QVERIFY2(rightFrom < 0, "nothing follows a stop");
        return;
    }
    QVERIFY2(rightFrom >= 0, "a cue is heard after the press");
    if (way != Way::Pause) {
        qInfo("the cue switched to heard %.1f ms after the press (handled in %.1f ms)",
              double(rightFrom - pressedOut) * 1000.0 / kRate, double(handlingFrames) * 1000.0 / kRate);
        QVERIFY2(rightFrom - pressedOut <= allowed,
                 qPrintable(QString("the cue switched to came in %1 ms after the press").arg((rightFrom - pressedOut) * 1000 / kRate)));
    }
    const qint64 steady = rightFrom + PlaybackRenderer::kDeclickFrames + 10;
    QVERIFY(out.frames() > steady);
    QCOMPARE(out.right(steady), heardLevel);
}

QTEST_GUILESS_MAIN(OperatorSwitchEndToEndTest)
#include "OperatorSwitchEndToEndTest.moc"
