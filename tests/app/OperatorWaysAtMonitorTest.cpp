#include "MainWindowFixture.h"
#include "OperatorPress.h"

#include "audiofile/PcmBuffer.h"
#include "lists/CartButtonItem.h"
#include "lists/CartWidget.h"
#include "playback/PlaybackRenderer.h"
#include "support/ChannelWatch.h"
#include "support/MonitorTap.h"
#include "support/PlainPressBaseline.h"
#include "support/ServerHoleWitness.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr qint64 kCueMs = 20000;
const QString kSink = QStringLiteral("ways_float");

// The first cue counts its frames on the left ((frame + 1) / 2^21), the
// second is a constant on the right: each channel is one cue, as heard.
constexpr double kRampScale = 2097152.0;
constexpr float kNextLevel = 0.5f;

using Press = OperatorPress;

qint64 msFrames(qint64 ms)
{
    return PcmBuffer::msToFrames(ms);
}

}  // namespace


// The operator's presses in the real window while a cue plays, with
// crossfade on and off, heard at a PulseAudio null sink's monitor on a
// private server, where the output keeps sound queued ahead and rewrites it:
// the cue switched to comes in at once, the one switched from goes (at once,
// or over the crossfade), and neither steps (a click) on the way.
class OperatorWaysAtMonitorTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;

    QPushButton* cartButton() const
    {
        for (QPushButton* button : f.widget("topWidget")->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("卡片"))
                return button;
        }
        return nullptr;
    }
    QToolButton* tilePlayButton(Cue* cue) const
    {
        auto* cart = f.window->findChild<CartWidget*>();
        CartButtonItem* tile = cart ? cart->tileOf(cue) : nullptr;
        return tile ? tile->findChild<QToolButton*>() : nullptr;
    }
    // Plays A, presses, and checks what the monitor heard: empty when all
    // holds, else what did not; atServerHole: a step was heard where the
    // server dropped frames of its own.
    QString tryPress(Press press, bool crossfade, bool switches, qint64 fadeMs, int stopHeldMs, bool* atServerHole);

private Q_SLOTS:
    void initTestCase();
    void cleanup()
    {
        if (f.window)
            f.close();
    }
    void pressDuringACue_data();
    void pressDuringACue();

private:
    // A plain player on a sink of its own in the same group: on PipeWire its
    // sink drives the group, so the test's sink is not the one whose blocks
    // the server drops when it falls behind, and a loss it has all the same
    // is the server's own: a step heard there does not count.
    ServerHoleWitness m_witness;
};

void OperatorWaysAtMonitorTest::initTestCase()
{
    qputenv("SDL_AUDIODRIVER", "pulseaudio");  // the output takes the server, not SDL's dummy driver
    QProcess load;
    load.start("pactl", {"load-module", "module-null-sink", "sink_name=" + kSink, "format=float32le", "rate=44100",
                         "channels=2", "sink_properties='device.description=WaysFloat node.group=" + ServerHoleWitness::kGroup + "'"});
    QVERIFY(load.waitForFinished(10000) && load.exitCode() == 0);
    QProcess setDefault;
    setDefault.start("pactl", {"set-default-sink", kSink});
    QVERIFY(setDefault.waitForFinished(10000) && setDefault.exitCode() == 0);
    QVERIFY(f.initEmpty());
    QString error;
    QVERIFY2(m_witness.start(&error), qPrintable(error));

    QVERIFY(f.storeCodedPair(kCueMs, kRate, kRampScale, kNextLevel));
}

void OperatorWaysAtMonitorTest::pressDuringACue_data()
{
    QTest::addColumn<Press>("press");
    QTest::addColumn<bool>("crossfade");
    QTest::addColumn<bool>("switches");  // false: the playing cue stops or pauses
    QTest::addColumn<qint64>("fadeMs");  // how long the playing cue is still heard
    // The window's thread is held this long by what answers the stop of the
    // playlist, as a busy machine holds it.
    QTest::addColumn<int>("stopHeldMs");

    for (bool crossfade : {true, false}) {
        const char* mode = crossfade ? "crossfade 3 s" : "crossfade off";
        const qint64 fade = crossfade ? 3000 : 0;
        QTest::addRow("Down (Next), %s", mode) << Press::Down << crossfade << true << fade << 0;
        QTest::addRow("Up (Previous), %s", mode) << Press::Up << crossfade << true << fade << 0;
        QTest::addRow("double click on a row, %s", mode) << Press::DoubleClickRow << crossfade << true << fade << 0;
        // The tile's cue replaces what plays as Next does without a crossfade.
        QTest::addRow("cart tile, %s", mode) << Press::CartTile << crossfade << true << qint64(0) << 0;
        QTest::addRow("cart tile, the window slow after the stop, %s", mode)
            << Press::CartTile << crossfade << true << qint64(0) << 80;
        // The play key pauses whatever row is selected.
        QTest::addRow("F5 on another selected row, %s", mode)
            << Press::F5OnOtherRow << crossfade << false << qint64(0) << 0;
        QTest::addRow("Esc, %s", mode) << Press::Esc << crossfade << false << qint64(0) << 0;
    }
}

QString OperatorWaysAtMonitorTest::tryPress(Press press, bool crossfade, bool switches, qint64 fadeMs, int stopHeldMs,
                                           bool* atServerHole)
{
    f.resetSettings();
    {
        QSettings settings;
        settings.setValue(SettingsKeys::kCrossfadeEnabled, crossfade);
        settings.setValue(SettingsKeys::kCrossfadeDuration, 3);
        settings.setValue(SettingsKeys::kMainVolume, 100);
        settings.setValue(SettingsKeys::kLoudnessEnabled, false);
    }
    f.open();
    f.showPlaylist(f.firstPlaylist);
    Cue* a = f.cue(f.firstPlaylist, 0);
    Cue* b = f.cue(f.firstPlaylist, 1);
    MonitorTap tap;
    if (!tap.start(kSink))
        return "the monitor could not be read";
    // Heard within 60 ms of the press, or within 30 ms of the plain way when a
    // busy machine holds that back too.
    const qint64 plainLate = plainPressLateMs(tap);
    if (plainLate < 0)
        return "the plain player was not heard";
    const qint64 boundMs = std::max<qint64>(60, plainLate + 30) + stopHeldMs;
    qInfo() << "the plain player was heard" << plainLate << "ms after its press";
    f.clickRow(0);
    if (!QTest::qWaitFor([&] { return f.table()->hasFocus(); }))
        return "the table has no focus";
    if (press == Press::CartTile) {
        cartButton()->click();
        if (!tilePlayButton(a) || !tilePlayButton(b))
            return "no tiles";
        QTest::mouseClick(tilePlayButton(a), Qt::LeftButton);
    } else {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    }
    if (!QTest::qWaitFor([&] { return f.transport()->getPosition() >= 2500 && tap.soundedWithin(50); }, 10000))
        return "the first cue was not heard";

    QObject held;
    if (stopHeldMs > 0) {
        QObject::connect(f.cues(), &CueManager::playlistStopped, &held, [stopHeldMs] {
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < stopHeldMs) {
            }
        });
    }
    const qint64 pressedMs = MonitorTap::nowMs();
    pressAsTheOperator(f, press, press == Press::CartTile ? tilePlayButton(b) : nullptr);
    QObject::disconnect(f.cues(), nullptr, &held, nullptr);
    if (switches && f.playingCue() != b)
        return "the window does not play the cue switched to";
    QTest::qWait(int(fadeMs) + 1000);
    // Until the first cue is heard to its end and the cue switched to is
    // heard: the monitor's frames come late on a loaded machine, and the
    // window's close ends what is read.
    std::unique_ptr<ChannelWatch> oldHeard;
    std::unique_ptr<ChannelWatch> nextWatch;
    (void)QTest::qWaitFor(
        [&] {
            if (!oldHeard && tap.caughtUpTo(pressedMs)) {
                oldHeard = std::make_unique<ChannelWatch>(tap, 0, tap.frameAt(pressedMs));
                nextWatch = std::make_unique<ChannelWatch>(tap, 1, tap.frameAt(pressedMs) - msFrames(100));
            }
            return oldHeard && oldHeard->endedAfterSound(300) && (!switches || nextWatch->first() >= 0);
        },
        10000);
    const qint64 closedMs = MonitorTap::nowMs();  // the window's close stops the cue: not looked at
    f.close();
    QTest::qWait(100);
    tap.stop();

    const qint64 pressed = tap.frameAt(pressedMs);
    const qint64 frames = tap.frameAt(closedMs);
    const float level = tap.left(pressed - 1);  // the first cue just before the press
    if (level <= 0.0f)
        return "the first cue was not heard at the press";
    // A sample step beyond what a ramp makes of each cue is a click: the
    // first cue falls over 5 ms at the least, the second comes in over a
    // crossfade or its start ramp, except that a cue started at the first
    // frame of its audio is heard as recorded: the second cue's file starts
    // at its level, and its first frame may step there.
    const float leftStep = 1.5f * level / float(PlaybackRenderer::kEdgeFrames);
    const float rightStep = 1.5f * kNextLevel / float(PlaybackRenderer::kDeclickFrames);
    for (qint64 i = pressed - msFrames(100); i < frames; ++i) {
        const float l = std::fabs(tap.left(i) - tap.left(i - 1));
        const bool recordedStart = tap.right(i - 1) == 0.0f && tap.right(i) == kNextLevel;
        const float r = recordedStart ? 0.0f : std::fabs(tap.right(i) - tap.right(i - 1));
        if (l > leftStep || r > rightStep) {
            QString where;
            *atServerHole = m_witness.explainsFrame(tap, i, &where);
            return QString("a step of %1 (left) / %2 (right) %3 ms after the press (%4)")
                .arg(l)
                .arg(r)
                .arg(tap.arrivalMs(i) - pressedMs)
                .arg(where);
        }
    }
    qint64 nextHeard = -1;
    for (qint64 i = pressed - msFrames(100); i < frames && nextHeard < 0; ++i) {
        if (tap.right(i) != 0.0f)
            nextHeard = i;
    }
    qint64 lastOld = -1;
    for (qint64 i = pressed; i < frames; ++i) {
        if (tap.left(i) != 0.0f)
            lastOld = i;
    }
    if (!switches) {
        if (nextHeard >= 0)
            return "the other cue is heard";
        const qint64 ms = tap.arrivalMs(lastOld) - pressedMs;
        qInfo() << "the cue fell silent" << ms << "ms after the press";
        return ms <= boundMs ? QString()
                             : QString("the cue sounded on %1 ms after the press (the plain player's press: %2 ms)")
                                   .arg(ms)
                                   .arg(plainLate);
    }
    if (nextHeard < 0)
        return "the cue switched to was not heard";
    const qint64 late = tap.arrivalMs(nextHeard) - pressedMs;
    const qint64 overlapMs = (lastOld - nextHeard) * 1000 / kRate;
    qInfo() << "the next cue came in" << late << "ms after the press; the first one was heard" << overlapMs
            << "ms beside it";
    if (late > boundMs)
        return QString("the next cue came in %1 ms after the press (the plain player's press: %2 ms)")
            .arg(late)
            .arg(plainLate);
    if (overlapMs > fadeMs + 10)
        return QString("the cue switched from is heard %1 ms after the next one came in").arg(overlapMs);
    if (fadeMs > 0 && overlapMs < fadeMs - 100)
        return QString("the crossfade lasted %1 ms").arg(overlapMs);
    // Switched without a fade, the next cue follows the old one's fall to
    // silence at once: no hole between them.
    if (fadeMs == 0) {
        qint64 fellSilent = -1;
        for (qint64 i = pressed; i < nextHeard; ++i) {
            if (tap.left(i) != 0.0f)
                fellSilent = i;
        }
        const double gapMs = fellSilent < 0 ? 0.0 : double(nextHeard - fellSilent - 1) * 1000.0 / kRate;
        qInfo() << "the next cue followed the old one's fall after" << gapMs << "ms";
        if (gapMs > 5.0)
            return QString("%1 ms of silence between the cues").arg(gapMs);
    }
    // No hole: the cue switched to sounds on to the end of the recording.
    for (qint64 i = nextHeard + 1; i < frames; ++i) {
        if (tap.right(i) == 0.0f)
            return QString("a hole %1 ms after the next cue came in").arg((i - nextHeard) * 1000 / kRate);
    }
    return {};
}

// A loaded machine may drop out under any press (the output's own concern):
// the best of two tries counts, a fault of the path fails both. A try with
// a step where the server dropped frames of its own is made again.
void OperatorWaysAtMonitorTest::pressDuringACue()
{
    QFETCH(Press, press);
    QFETCH(bool, crossfade);
    QFETCH(bool, switches);
    QFETCH(qint64, fadeMs);
    QFETCH(int, stopHeldMs);
    const QStringList failures = firstHeldOf(2, [&]() -> HeardTry {
        bool atServerHole = false;
        const QString failure = tryPress(press, crossfade, switches, fadeMs, stopHeldMs, &atServerHole);
        if (f.window)
            f.close();
        return {failure, atServerHole};
    });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
}

QTEST_MAIN(OperatorWaysAtMonitorTest)
#include "OperatorWaysAtMonitorTest.moc"
