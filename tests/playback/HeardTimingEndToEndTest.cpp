#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "audiofile/PcmBuffer.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "playback/PlaybackEngine.h"
#include "support/DiskTransportShow.h"

#include <QThread>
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

// A cue whose left channel counts its frames ((frame + 1) / 2^21) and whose
// right channel holds a constant: their ratio is the frame heard, whatever
// gain the output applies.
constexpr double kRampScale = 2097152.0;
constexpr float kRampCode = 0.25f;

QVector<float> positionRamp(qint64 frames)
{
    QVector<float> samples(frames * 2);
    for (qint64 f = 0; f < frames; ++f) {
        samples[f * 2] = float(double(f + 1) / kRampScale);
        samples[f * 2 + 1] = kRampCode;
    }
    return samples;
}

// The frame of a ramp cue heard in output frame f (-1: silence).
qint64 rampFrame(const DeviceOutput& out, qint64 f)
{
    if (out.right(f) == 0.0f)
        return -1;
    return qint64(std::llround(double(out.left(f)) / double(out.right(f)) * double(kRampCode) * kRampScale)) - 1;
}

// A cue on one channel only: a constant on the left (or the right).
QVector<float> oneChannel(qint64 frames, bool left)
{
    QVector<float> samples(frames * 2, 0.0f);
    for (qint64 f = 0; f < frames; ++f)
        samples[f * 2 + (left ? 0 : 1)] = 0.5f;
    return samples;
}

// A tone on both channels, the right a quarter period on: every frame moves.
QVector<float> tone(qint64 frames, double frequency, double amplitude)
{
    QVector<float> samples(frames * 2);
    for (qint64 f = 0; f < frames; ++f) {
        const double phase = 2.0 * M_PI * frequency * double(f) / kRate;
        samples[f * 2] = float(amplitude * std::sin(phase));
        samples[f * 2 + 1] = float(amplitude * std::cos(phase));
    }
    return samples;
}

// The largest sample-to-sample step on either channel in [from, to).
float largestStep(const DeviceOutput& out, qint64 from, qint64 to)
{
    float step = 0.0f;
    for (qint64 f = std::max<qint64>(from, 1); f < std::min(to, out.frames()); ++f)
        step = std::max({step, std::fabs(out.left(f) - out.left(f - 1)), std::fabs(out.right(f) - out.right(f - 1))});
    return step;
}

qint64 firstSound(const DeviceOutput& out)
{
    for (qint64 f = 0; f < out.frames(); ++f)
        if (!out.silent(f))
            return f;
    return -1;
}

qint64 lastSound(const DeviceOutput& out)
{
    for (qint64 f = out.frames() - 1; f >= 0; --f)
        if (!out.silent(f))
            return f;
    return -1;
}

// Level (dB against full scale) of one channel over frames [f, f + length).
double levelDb(const DeviceOutput& out, int channel, qint64 f, qint64 length = kRate / 100)
{
    double energy = 0.0;
    for (qint64 i = f; i < f + length; ++i) {
        const double s = channel == 0 ? out.left(i) : out.right(i);
        energy += s * s;
    }
    return 10.0 * std::log10(std::max(energy / double(length), 1e-20));
}

}  // namespace

// What the audience hears at the turns of a show: the end of a cue handed
// over to the next (with the crossfade refused or shortened), the passes of a
// loop region, a fading pause. The real transport, play order and engine play
// through SDL's "disk" driver, which writes every block the device plays to
// a file; each cue's samples tell which cue and which frame of it is heard.
class HeardTimingEndToEndTest : public QObject {
    Q_OBJECT

private:
    DiskTransportShow m_show;

    // Runs a show on a fresh engine and returns what the device played.
    DeviceOutput play(const std::function<void(AudioEngine&, CueManager&)>& show);
    // Plays the two files one after the other (list loop) with a 3 s
    // crossfade set, for waitMs; watch is called with both cues before
    // the first starts.
    using Watch = std::function<void(AudioEngine&, CueManager&, Cue*, Cue*)>;
    DeviceOutput playPairWithCrossfade(const QString& first, const QString& second, int waitMs,
                                       const Watch& watch = {});

private Q_SLOTS:
    void initTestCase();
    void refusedCrossfadePlaysTheCueToItsEnd_data();
    void refusedCrossfadePlaysTheCueToItsEnd();
    void shortenedCrossfadeEndsAtTheRegionEnd();
    void loopPassesEndAtTheLoopEnd();
    void fadingPauseResumesWhereTheSoundStopped_data();
    void fadingPauseResumesWhereTheSoundStopped();
    void endsFallToSilenceWithoutAClick_data();
    void endsFallToSilenceWithoutAClick();
    void loopSeamsKeepTheLevel_data();
    void loopSeamsKeepTheLevel();
    void backToBackCuesFollowWithoutAGap_data();
    void backToBackCuesFollowWithoutAGap();
    void lastPassEndsAtTheLoopEndWithoutAClick_data();
    void lastPassEndsAtTheLoopEndWithoutAClick();
};

void HeardTimingEndToEndTest::initTestCase()
{
    QVERIFY(m_show.initialize(QStringLiteral("heard.db")));  // before any SDL initialisation in this process
}

DeviceOutput HeardTimingEndToEndTest::play(const std::function<void(AudioEngine&, CueManager&)>& show)
{
    return m_show.play([&](AudioEngine& transport, CueManager& manager) {
        transport.setCrossfadeCurve(1);  // linear: each cue is heard up to the last frame of a fade
        show(transport, manager);
    });
}

DeviceOutput HeardTimingEndToEndTest::playPairWithCrossfade(const QString& first, const QString& second, int waitMs,
                                                            const Watch& watch)
{
    return play([&](AudioEngine& transport, CueManager& manager) {
        Cue* a = DiskTransportShow::makeCue(manager, first);
        Cue* b = DiskTransportShow::makeCue(manager, second);
        QVERIFY(a && b);
        if (watch)
            watch(transport, manager, a, b);
        transport.setCrossfadeEnabled(true);
        transport.setCrossfadeDuration(3);
        manager.setPlayMode(CueManager::ListLoop);
        manager.setPlaylist({a, b});
        manager.playPlaylist();
        QTest::qWait(waitMs);
    });
}

void HeardTimingEndToEndTest::refusedCrossfadePlaysTheCueToItsEnd_data()
{
    QTest::addColumn<qint64>("firstMs");
    QTest::addColumn<qint64>("secondMs");
    QTest::addColumn<int>("secondVolume");
    // A 3 s crossfade needs 4 s cues: each pair is refused.
    QTest::newRow("the next cue is too short") << qint64(6000) << qint64(2500) << 100;
    QTest::newRow("the playing cue is too short") << qint64(3500) << qint64(6000) << 100;
    // The playing cue keeps its own level up to its end.
    QTest::newRow("the next cue is too short and quieter") << qint64(6000) << qint64(2500) << 50;
}

void HeardTimingEndToEndTest::refusedCrossfadePlaysTheCueToItsEnd()
{
    QFETCH(qint64, firstMs);
    QFETCH(qint64, secondMs);
    QFETCH(int, secondVolume);
    const QString first = m_show.writeCue(QStringLiteral("first%1").arg(firstMs), oneChannel(msFrames(firstMs), true));
    const QString second = m_show.writeCue(QStringLiteral("second%1").arg(secondMs), oneChannel(msFrames(secondMs), false));
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    // What the window is told: the cue shown as playing, the position shown
    // with it, and the notices.
    struct Shown {
        Cue* cue;
        qint64 positionMs;
    };
    QList<Shown> positions;
    QList<Shown> announced;  // the position the engine plays when a cue is announced
    QStringList notices;
    Cue* firstCue = nullptr;  // compared only: gone with the show
    Cue* secondCue = nullptr;
    QString shortName;
    const DeviceOutput out = playPairWithCrossfade(
        first, second, int(firstMs) + 1000, [&](AudioEngine& transport, CueManager& manager, Cue* a, Cue* b) {
            firstCue = a;
            secondCue = b;
            shortName = (firstMs < secondMs ? a : b)->name();
            b->setVolumeA(secondVolume);
            connect(&manager, &CueManager::currentCueChanged, &manager,
                    [&](Cue* cue) { announced.append({cue, transport.getPosition()}); });
            connect(&manager, &CueManager::playbackPositionChanged, &manager,
                    [&](qlonglong ms) { positions.append({manager.getCurrentCue(), ms}); });
            connect(&transport, &AudioEngine::crossfadeRefused, &transport,
                    [&](const QString& message) { notices.append(message); });
        });
    QVERIFY(!QTest::currentTestFailed());

    // The next cue is announced once it sounds: the playing cue has played
    // to its end, and the next one has just begun.
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced[0].cue, firstCue);
    QCOMPARE(announced[1].cue, secondCue);
    QVERIFY2(announced[1].positionMs < 100,
             qPrintable(QString("the next cue announced while the engine played at %1 ms").arg(announced[1].positionMs)));
    qint64 lastShownOfFirst = -1;
    qint64 firstShownOfSecond = -1;
    for (const Shown& shown : std::as_const(positions)) {
        if (shown.cue == firstCue && firstShownOfSecond < 0)
            lastShownOfFirst = shown.positionMs;
        else if (shown.cue == secondCue && firstShownOfSecond < 0)
            firstShownOfSecond = shown.positionMs;
    }
    QVERIFY2(lastShownOfFirst >= firstMs - 100,
             qPrintable(QString("the playing cue was shown up to %1 ms of %2 ms").arg(lastShownOfFirst).arg(firstMs)));
    QVERIFY2(firstShownOfSecond >= 0 && firstShownOfSecond < 100,
             qPrintable(QString("the next cue was first shown at %1 ms").arg(firstShownOfSecond)));
    // The refusal is said once, naming the short cue and why.
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices[0].contains(shortName) && notices[0].contains(QStringLiteral("需 4 秒")), qPrintable(notices[0]));

    // The first cue is on the left, the next on the right.
    qint64 firstHeard = -1;
    qint64 secondHeard = -1;
    for (qint64 f = 0; f < out.frames() && secondHeard < 0; ++f) {
        if (firstHeard < 0 && out.left(f) != 0.0f)
            firstHeard = f;
        if (out.right(f) != 0.0f)
            secondHeard = f;
    }
    QVERIFY2(firstHeard >= 0 && secondHeard > firstHeard, "both cues are heard, one after the other");
    // Both start with a ramp from the sample before, whose first frame is
    // that sample: the distance between them is the first cue's length.
    const qint64 heardMs = (secondHeard - firstHeard) * 1000 / kRate;
    QVERIFY2(std::llabs(secondHeard - firstHeard - msFrames(firstMs)) <= 2,
             qPrintable(QString("the first cue is heard for %1 ms of %2 ms").arg(heardMs).arg(firstMs)));
    // ... at its full level to the end: not faded, not cut.
    for (qint64 f = firstHeard + PlaybackRenderer::kDeclickFrames; f < secondHeard - 1; ++f)
        QCOMPARE(out.left(f), 0.5f);
    // And the next cue follows without a gap, at its own level.
    QVERIFY(!out.silent(secondHeard - 1));
    const float secondLevel = 0.5f * std::pow(float(secondVolume) / 100.0f, 1.5f);
    QVERIFY(out.frames() > secondHeard + PlaybackRenderer::kDeclickFrames + 10);
    QCOMPARE(out.right(secondHeard + PlaybackRenderer::kDeclickFrames + 10), secondLevel);
}

void HeardTimingEndToEndTest::shortenedCrossfadeEndsAtTheRegionEnd()
{
    // A 4.5 s cue with a 3 s setting fades over half its length, 2.25 s:
    // from 2.25 s to its end at 4.5 s.
    const QString first = m_show.writeCue("short", oneChannel(msFrames(4500), true));
    const QString second = m_show.writeCue("long", oneChannel(msFrames(6000), false));
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    const DeviceOutput out = playPairWithCrossfade(first, second, 5500);
    QVERIFY(!QTest::currentTestFailed());

    qint64 firstHeard = -1;
    qint64 firstLast = -1;
    qint64 secondHeard = -1;
    for (qint64 f = 0; f < out.frames(); ++f) {
        if (out.left(f) != 0.0f) {
            if (firstHeard < 0)
                firstHeard = f;
            firstLast = f;
        }
        if (secondHeard < 0 && out.right(f) != 0.0f)
            secondHeard = f;
    }
    QVERIFY2(firstHeard >= 0 && secondHeard >= 0, "both cues are heard");
    // Frame 0 of the first cue is output frame firstHeard - 1 (its ramp
    // starts at the silence before it).
    const qint64 origin = firstHeard - 1;
    const qint64 tailMs = (firstLast - origin + 1) * 1000 / kRate;
    QVERIFY2(std::llabs(firstLast - origin - (msFrames(4500) - 1)) <= 2,
             qPrintable(QString("the first cue is heard to %1 ms of 4500 ms").arg(tailMs)));
    // The incoming gain is 0 on the first frame of the mix.
    QVERIFY2(std::llabs(secondHeard - origin - (msFrames(2250) + 1)) <= 2,
             qPrintable(QString("the fade starts at %1 ms, not at 2250 ms")
                            .arg((secondHeard - origin) * 1000 / kRate)));
}

void HeardTimingEndToEndTest::loopPassesEndAtTheLoopEnd()
{
    const QString path = m_show.writeCue("loop", positionRamp(msFrames(5000)));
    QVERIFY(!path.isEmpty());
    const DeviceOutput out = play([&](AudioEngine&, CueManager& manager) {
        Cue* cue = DiskTransportShow::makeCue(manager, path);
        QVERIFY(cue);
        cue->setLoopRange(1000, 3200, false);
        cue->setLoopCount(3);
        cue->saveToDatabase(false);
        manager.setPlayMode(CueManager::Custom);
        manager.setPlaylist({cue});
        manager.playPlaylist();
        QTest::qWait(3 * 2200 + 1000);
    });

    // The highest frame heard in each pass: a pass ends where the frames
    // heard stop rising (the jump back ramps down from the last one).
    QList<qint64> passEnds;
    qint64 previous = -1;
    bool rising = false;
    qint64 riseStart = -1;
    qint64 highest = -1;
    for (qint64 f = 0; f < out.frames(); ++f) {
        const qint64 frame = rampFrame(out, f);
        if (frame < 0)
            continue;
        highest = std::max(highest, frame);
        if (rising && frame < previous - 2) {
            // A pass climbs for far longer than the rounding within a ramp.
            if (previous - riseStart > PlaybackRenderer::kDeclickFrames)
                passEnds.append(previous);
            rising = false;
        } else if (!rising && previous >= 0 && frame > previous) {
            rising = true;
            riseStart = previous;
        }
        previous = frame;
    }
    if (rising && previous - riseStart > PlaybackRenderer::kDeclickFrames)
        passEnds.append(previous);

    QStringList heard;
    for (qint64 end : std::as_const(passEnds))
        heard << QString::number(double(end + 1) * 1000.0 / kRate, 'f', 2);
    const QString heardText = heard.join(", ") + " ms";
    QVERIFY2(passEnds.size() == 3, qPrintable("pass ends heard: " + heardText));
    for (qint64 end : std::as_const(passEnds))
        QVERIFY2(std::llabs(end - (msFrames(3200) - 1)) <= 1, qPrintable("pass ends heard: " + heardText));
    QCOMPARE(highest, msFrames(3200) - 1);
}

void HeardTimingEndToEndTest::fadingPauseResumesWhereTheSoundStopped_data()
{
    // How long the window's thread is kept busy from shortly before the
    // fade's end: the output ends the fade and holds the cue silent itself.
    QTest::addColumn<int>("holdMs");
    QTest::newRow("the window's thread free") << 0;
    QTest::newRow("the window's thread held past the fade's end") << 600;
}

void HeardTimingEndToEndTest::fadingPauseResumesWhereTheSoundStopped()
{
    QFETCH(int, holdMs);
    const QString path = m_show.writeCue("pause", positionRamp(msFrames(6000)));
    QVERIFY(!path.isEmpty());
    const DeviceOutput out = play([&](AudioEngine& transport, CueManager& manager) {
        Cue* cue = DiskTransportShow::makeCue(manager, path);
        QVERIFY(cue);
        transport.setPauseFadeEnabled(true);
        transport.setPauseFadeDuration(1000);
        manager.setPlayMode(CueManager::Custom);
        manager.setPlaylist({cue});
        manager.playPlaylist();
        QTest::qWait(2000);
        manager.pausePlaylist();  // fades out over 1 s, then pauses
        if (holdMs > 0) {
            QTest::qWait(900);
            QThread::msleep(holdMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(transport.getState(), AudioEngine::Paused, 5000);
        QTest::qWait(1000);
        manager.playPlaylist();  // resumes
        QTest::qWait(1000);
    });

    // The pause: the longest silent stretch after the sound has started.
    qint64 lastBefore = -1;
    qint64 firstAfter = -1;
    qint64 longest = 0;
    qint64 heard = -1;
    for (qint64 f = 0; f < out.frames();) {
        if (!out.silent(f)) {
            heard = f;
            ++f;
            continue;
        }
        qint64 end = f;
        while (end < out.frames() && out.silent(end))
            ++end;
        if (heard >= 0 && end < out.frames() && end - f > longest) {
            longest = end - f;
            lastBefore = heard;
            firstAfter = end;
        }
        f = end;
    }
    QVERIFY2(lastBefore >= 0 && longest > msFrames(500),
             qPrintable(QString("the cue paused and resumed: longest silence %1 frames of %2").arg(longest).arg(out.frames())));
    const qint64 before = rampFrame(out, lastBefore);
    const qint64 after = rampFrame(out, firstAfter);
    QVERIFY(before > msFrames(2000) && after > before);
    // The sound ends with the fade, not at its last step held on until the
    // thread pauses: 100 ms before its last frame it is still at a tenth.
    const double tenthBefore = double(out.right(lastBefore - msFrames(100))) / kRampCode;
    QVERIFY2(tenthBefore > 0.05,
             qPrintable(QString("the cue sounded on at %1 of its level 100 ms before it fell silent")
                            .arg(tenthBefore, 0, 'g', 3)));
    QVERIFY2(after - before <= kBlockFrames,
             qPrintable(QString("resumed at %1 ms after the last sound at %2 ms: %3 ms never heard")
                            .arg(double(after) * 1000.0 / kRate, 0, 'f', 1)
                            .arg(double(before) * 1000.0 / kRate, 0, 'f', 1)
                            .arg(double(after - before - 1) * 1000.0 / kRate, 0, 'f', 1)));
}

void HeardTimingEndToEndTest::endsFallToSilenceWithoutAClick_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("crossfade");
    QTest::newRow("stop (Esc)") << "stop" << false;
    QTest::newRow("pause without a fade") << "pause" << false;
    QTest::newRow("Next over the sounding cue, crossfade off") << "next" << false;
    QTest::newRow("another row started over it, crossfade off") << "row" << false;
    QTest::newRow("Next, crossfade on") << "next" << true;
    QTest::newRow("stop (Esc) during a crossfade") << "stop in the fade" << true;
}

void HeardTimingEndToEndTest::endsFallToSilenceWithoutAClick()
{
    QFETCH(QString, way);
    QFETCH(bool, crossfade);
    // Loud: a cut from this level clicks however short it is.
    const QString first = m_show.writeCue("edge-a", tone(msFrames(4000), 440.0, 0.8));
    // The next cue starts at its first frame, heard as recorded: its
    // recording starts from silence on both channels.
    QVector<float> fromSilence = tone(msFrames(4000), 440.0, 0.6);
    for (qint64 f = 0; f < msFrames(4000); ++f)
        fromSilence[f * 2 + 1] = fromSilence[f * 2];
    const QString second = m_show.writeCue("edge-b", fromSilence);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    const DeviceOutput out = play([&](AudioEngine& transport, CueManager& manager) {
        Cue* a = DiskTransportShow::makeCue(manager, first);
        Cue* b = DiskTransportShow::makeCue(manager, second);
        QVERIFY(a && b);
        transport.setPauseFadeEnabled(false);
        transport.setCrossfadeEnabled(crossfade);
        transport.setCrossfadeDuration(1);
        manager.setPlayMode(CueManager::Custom);
        manager.setPlaylist({a, b});
        manager.playPlaylist();
        QTest::qWait(1000);
        if (way == "stop")
            manager.stopPlaylist();
        else if (way == "pause")
            manager.pausePlaylist();
        else if (way == "next")
            manager.playNext();
        else if (way == "stop in the fade") {
            manager.playNext();
            QTest::qWait(400);
            manager.stopPlaylist();
        }
        else
            manager.playCue(b, -1);
        QTest::qWait(600);
    });
    QVERIFY(!QTest::currentTestFailed());

    const qint64 start = firstSound(out);
    QVERIFY2(start >= 0 && out.frames() > start + msFrames(700), "the cue was heard");
    // The tone's own steps, in steady playback, against the largest step
    // from there on: the end of the cue (and the start of the next one).
    const float steady = largestStep(out, start + msFrames(200), start + msFrames(600));
    const float atEnd = largestStep(out, start + msFrames(600), out.frames());
    qInfo() << way << "largest step at the end:" << atEnd << "in steady playback:" << steady;
    QVERIFY2(atEnd <= 1.2f * steady,
             qPrintable(QString("largest step %1 where the cue ends, %2 while it plays").arg(atEnd).arg(steady)));
    if (way == "stop" || way == "pause") {
        // It ended, and did not linger: from full level to silence in a few ms.
        const qint64 last = lastSound(out);
        QVERIFY(last < out.frames() - msFrames(100));
        qint64 loud = last;
        while (loud > start && std::max(std::fabs(out.left(loud)), std::fabs(out.right(loud))) < 0.4f)
            --loud;
        QVERIFY2(last - loud <= msFrames(10),
                 qPrintable(QString("%1 ms from half level to silence").arg(double(last - loud) * 1000.0 / kRate)));
    }
}

void HeardTimingEndToEndTest::loopSeamsKeepTheLevel_data()
{
    QTest::addColumn<qint64>("fileMs");
    QTest::addColumn<qint64>("loopStartMs");
    QTest::addColumn<qint64>("loopEndMs");
    QTest::addColumn<bool>("continuous");
    // 440 Hz fits a whole number of times into 2 s (the shortest loop
    // region): its phase runs on across the seam. One more ms makes it jump
    // there by 158 degrees.
    QTest::newRow("phase runs on, region inside the file") << qint64(4000) << qint64(500) << qint64(2500) << true;
    QTest::newRow("phase runs on, the whole file") << qint64(2000) << qint64(0) << qint64(2000) << true;
    QTest::newRow("phase jumps at the seam") << qint64(4000) << qint64(500) << qint64(2501) << false;
}

void HeardTimingEndToEndTest::loopSeamsKeepTheLevel()
{
    QFETCH(qint64, fileMs);
    QFETCH(qint64, loopStartMs);
    QFETCH(qint64, loopEndMs);
    QFETCH(bool, continuous);
    const QString path = m_show.writeCue(QStringLiteral("seam-%1-%2").arg(fileMs).arg(loopEndMs), tone(msFrames(fileMs), 440.0, 0.5));
    QVERIFY(!path.isEmpty());
    const DeviceOutput out = play([&](AudioEngine&, CueManager& manager) {
        Cue* cue = DiskTransportShow::makeCue(manager, path);
        QVERIFY(cue);
        cue->setLoopRange(loopStartMs, loopEndMs, false);
        cue->setLoopCount(0);  // endless
        cue->saveToDatabase(false);
        manager.setPlayMode(CueManager::Custom);
        manager.setPlaylist({cue});
        manager.playPlaylist();
        QTest::qWait(int(5 * (loopEndMs - loopStartMs) / 2 + 600));
    });
    QVERIFY(!QTest::currentTestFailed());

    // From past the start ramp to before the stop: at least two seams.
    const qint64 from = firstSound(out) + msFrames(150);
    const qint64 to = lastSound(out) - msFrames(60);
    const qint64 region = msFrames(loopEndMs) - msFrames(loopStartMs);
    QVERIFY2(from > 0 && to - from > 2 * region, "the loop region was heard going round");
    QCOMPARE(msFrames(loopEndMs) - msFrames(loopStartMs), region);
    // Each channel's level in every 10 ms window, against its own over a
    // second of steady playback.
    double lowest = 0.0;
    double highest = 0.0;
    for (int channel : {0, 1}) {
        const double steadyDb = levelDb(out, channel, from, kRate);
        for (qint64 f = from; f + kRate / 100 < to; f += 11) {
            const double db = levelDb(out, channel, f) - steadyDb;
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
        }
    }
    const float steadyStep = largestStep(out, from, from + region / 2);
    const float step = largestStep(out, from, to);
    qInfo() << "level across the seams" << lowest << "to" << highest << "dB; largest step" << step << "against"
            << steadyStep;
    QVERIFY2(lowest >= -1.0 && highest <= 1.0,
             qPrintable(QString("the level across the seams moves from %1 to %2 dB").arg(lowest, 0, 'f', 2)
                            .arg(highest, 0, 'f', 2)));
    QVERIFY2(step <= (continuous ? 1.01f : 1.5f) * steadyStep,
             qPrintable(QString("largest step %1 across the seams, %2 in steady playback").arg(step).arg(steadyStep)));
}

void HeardTimingEndToEndTest::backToBackCuesFollowWithoutAGap_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("preloaded");
    // Every play mode that goes on to a cue by itself; in the single loop the
    // cue follows itself (its data is the one playing).
    QTest::newRow("single loop") << int(CueManager::SingleLoop) << true;
    for (const auto& [name, mode] : {std::pair{"list loop", CueManager::ListLoop},
                                     std::pair{"random", CueManager::Random},
                                     std::pair{"custom list loop", CueManager::CustomListLoop},
                                     std::pair{"custom random", CueManager::CustomRandom}}) {
        QTest::newRow(qPrintable(QString("%1, next cue decoded ahead").arg(name))) << int(mode) << true;
        QTest::newRow(qPrintable(QString("%1, next cue not decoded").arg(name))) << int(mode) << false;
    }
}

void HeardTimingEndToEndTest::backToBackCuesFollowWithoutAGap()
{
    QFETCH(int, mode);
    QFETCH(bool, preloaded);
    const auto playMode = CueManager::PlayMode(mode);
    // The first cue on the left, the next on the right (the single loop: the
    // first again).
    const qint64 firstMs = 2500;
    const QString first = m_show.writeCue("gap-a", oneChannel(msFrames(firstMs), true));
    const QString second = m_show.writeCue("gap-b", oneChannel(msFrames(3000), false));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QList<Cue*> announced;
    Cue* firstCue = nullptr;  // compared only: gone with the show
    Cue* nextCue = nullptr;
    const DeviceOutput out = play([&](AudioEngine& transport, CueManager& manager) {
        Cue* a = DiskTransportShow::makeCue(manager, first);
        Cue* b = DiskTransportShow::makeCue(manager, second);
        QVERIFY(a && b);
        for (Cue* cue : {a, b}) {
            cue->setLoopCount(1);  // the custom modes honour it
            cue->setPreWait(0);
            cue->saveToDatabase(false);
        }
        firstCue = a;
        nextCue = playMode == CueManager::SingleLoop ? a : b;
        connect(&manager, &CueManager::currentCueChanged, &manager, [&](Cue* cue) { announced.append(cue); });
        transport.setCrossfadeEnabled(false);
        manager.setPlayMode(playMode);
        manager.setPlaylist({a, b});
        manager.setCurrentIndex(0);
        manager.playPlaylist();
        if (nextCue != a) {
            if (preloaded) {
                transport.prioritizePreload(b);
                QTRY_VERIFY_WITH_TIMEOUT(transport.isCached(second), 1500);
            } else {
                // The list loops decode the next cue ahead by themselves.
                if (playMode == CueManager::ListLoop || playMode == CueManager::CustomListLoop)
                    QTRY_VERIFY_WITH_TIMEOUT(transport.isCached(second), 1500);
                transport.clearPreloadCache();
                QVERIFY(!transport.isCached(second));
            }
        }
        // Until the next cue is heard, and a while after: on a loaded machine
        // the output runs behind the clock.
        QTRY_VERIFY_WITH_TIMEOUT(announced.size() >= 2, int(firstMs) + 10000);
        QTest::qWait(800);
    });
    QVERIFY(!QTest::currentTestFailed());

    const qint64 start = firstSound(out);
    QVERIFY2(start >= 0 && out.frames() > start + msFrames(firstMs + 300), "the first cue was heard");
    // Frame 0 of the first cue is the silent frame before its ramp; its last
    // frame is firstMs on.
    const qint64 end = start - 1 + msFrames(firstMs);
    // The silence between the two cues: no frame of it should be silent.
    qint64 silent = 0;
    qint64 longest = 0;
    for (qint64 f = start; f < end + msFrames(300); ++f) {
        silent = out.silent(f) ? silent + 1 : 0;
        longest = std::max(longest, silent);
    }
    const qint64 nextHeard = [&] {
        for (qint64 f = end - 10; f < out.frames(); ++f)
            if (nextCue == firstCue ? (f >= end && out.left(f) != 0.0f) : out.right(f) != 0.0f)
                return f;
        return qint64(-1);
    }();
    qInfo() << "silence between the cues:" << longest << "frames (" << double(longest) * 1000.0 / kRate
            << "ms); the next cue heard" << nextHeard - end << "frames after the end of the first";
    QVERIFY2(nextHeard >= end && nextHeard <= end + (preloaded ? 2 : kBlockFrames),
             qPrintable(QString("the next cue is heard %1 ms after the first one ends")
                            .arg(double(nextHeard - end) * 1000.0 / kRate, 0, 'f', 1)));
    QVERIFY2(longest <= (preloaded ? 0 : kBlockFrames),
             qPrintable(QString("%1 ms of silence between the cues").arg(double(longest) * 1000.0 / kRate, 0, 'f', 1)));
    // The window follows what is heard.
    QVERIFY(announced.size() >= 2);
    QCOMPARE(announced[0], firstCue);
    QCOMPARE(announced[1], nextCue);
}

void HeardTimingEndToEndTest::lastPassEndsAtTheLoopEndWithoutAClick_data()
{
    QTest::addColumn<qint64>("loopStartMs");
    QTest::addColumn<qint64>("loopEndMs");
    QTest::addColumn<int>("loopCount");
    QTest::newRow("one pass of a region inside the file") << qint64(0) << qint64(2500) << 1;
    QTest::newRow("the last of two passes") << qint64(0) << qint64(2500) << 2;
    QTest::newRow("a region starting inside the file") << qint64(1000) << qint64(3201) << 1;
}

void HeardTimingEndToEndTest::lastPassEndsAtTheLoopEndWithoutAClick()
{
    QFETCH(qint64, loopStartMs);
    QFETCH(qint64, loopEndMs);
    QFETCH(int, loopCount);
    // Left and right a quarter period apart: their joint level is the
    // amplitude times the gain, frame by frame.
    constexpr double kAmplitude = 0.8;
    const QString path = m_show.writeCue(QStringLiteral("end-%1-%2").arg(loopStartMs).arg(loopEndMs),
                                  tone(msFrames(4000), 440.0, kAmplitude));
    QVERIFY(!path.isEmpty());
    const DeviceOutput out = play([&](AudioEngine& transport, CueManager& manager) {
        Cue* cue = DiskTransportShow::makeCue(manager, path);
        QVERIFY(cue);
        cue->setLoopRange(loopStartMs, loopEndMs, false);
        cue->setLoopCount(loopCount);
        cue->saveToDatabase(false);
        transport.setCrossfadeEnabled(false);
        manager.setPlayMode(CueManager::Custom);
        manager.setPlaylist({cue});
        manager.playPlaylist();
        // Until the cue has ended, and a while after (the output may run
        // behind the clock on a loaded machine).
        QTest::qWait(int(loopCount * (loopEndMs - loopStartMs)));
        QTRY_COMPARE_WITH_TIMEOUT(transport.getState(), AudioEngine::Stopped, 10000);
        QTest::qWait(600);
    });
    QVERIFY(!QTest::currentTestFailed());

    const qint64 start = firstSound(out);
    QVERIFY2(start >= 0, "the cue was heard");
    // A cue started at the beginning of its audio is heard from its first
    // frame; inside the audio, the loop start is the silent first frame of
    // its start ramp, before the first heard one. The cue is set to end
    // after loopCount passes of its region.
    const qint64 region = msFrames(loopEndMs) - msFrames(loopStartMs);
    const qint64 loopStart = loopStartMs == 0 ? start : start - 1;
    const qint64 end = loopStart + loopCount * region;  // the first frame after the cue
    QVERIFY(out.frames() > end + msFrames(100));
    auto gain = [&](qint64 f) { return std::hypot(double(out.left(f)), double(out.right(f))) / kAmplitude; };
    const qint64 last = lastSound(out);
    qint64 loud = last;
    while (loud > start && gain(loud) < 0.5)
        --loud;
    const float steady = largestStep(out, start + msFrames(200), start + msFrames(600));
    const float atEnd = largestStep(out, end - msFrames(20), end + msFrames(20));
    qInfo() << "largest step at the loop end:" << atEnd << "in steady playback:" << steady << "; heard to"
            << double(last - end + 1) * 1000.0 / kRate << "ms of the set end, half level"
            << double(end - 1 - loud) * 1000.0 / kRate << "ms before it";
    QVERIFY2(atEnd <= 1.2f * steady,
             qPrintable(QString("largest step %1 where the cue ends, %2 while it plays").arg(atEnd).arg(steady)));
    // It ends where it is set to, not later, and falls to silence over the
    // last few ms before it.
    QVERIFY2(last <= end - 1,
             qPrintable(QString("heard %1 frames past the set end").arg(last - end + 1)));
    QVERIFY2(end - 1 - loud <= msFrames(10),
             qPrintable(QString("at half level %1 ms before the set end").arg(double(end - 1 - loud) * 1000.0 / kRate)));
    for (qint64 f = start + PlaybackRenderer::kDeclickFrames; f < end - msFrames(10); f += 97)
        QVERIFY2(std::fabs(gain(f) - 1.0) < 1e-3, qPrintable(QString("gain %1 at frame %2").arg(gain(f)).arg(f - start)));
}

QTEST_GUILESS_MAIN(HeardTimingEndToEndTest)
#include "HeardTimingEndToEndTest.moc"
