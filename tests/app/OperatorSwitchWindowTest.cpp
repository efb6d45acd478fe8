#include "MainWindowFixture.h"
#include "OperatorPress.h"

#include "audiofile/PcmBuffer.h"
#include "lists/CartButtonItem.h"
#include "lists/CartWidget.h"
#include "playback/PlaybackRenderer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStatusBar>
#include <QToolButton>
#include <QSizeGrip>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr qint64 kBlockFrames = 512;  // what the output device asks for at a time
constexpr qint64 kCueMs = 20000;

qint64 msFrames(qint64 ms)
{
    return PcmBuffer::msToFrames(ms);
}

// The first cue counts its frames on the left ((frame + 1) / 2^21, exact in
// a float); the second is a constant on the right. Played at a gain of 1.
constexpr double kRampScale = 2097152.0;
constexpr float kNextLevel = 0.5f;

using Press = OperatorPress;

}  // namespace


// The operator's presses in the real window while a cue plays, with
// crossfade on and off, heard at the output: SDL's "disk" driver writes every
// block the device plays to a file.
class OperatorSwitchWindowTest : public QObject {
    Q_OBJECT

private:
    MainWindowFixture f;
    QString m_output;

    std::vector<float> output(qint64 fromFrame) const;
    QPushButton* cartButton() const;
    QToolButton* tilePlayButton(Cue* cue) const;

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void pressDuringACue_data();
    void pressDuringACue();
    void refusedCrossfadeShowsTheCueHeard();
};

void OperatorSwitchWindowTest::initTestCase()
{
    // Before any SDL initialisation in this process.
    m_output = f.dir.filePath(QStringLiteral("device-output.raw"));
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(m_output));
    QVERIFY(f.initEmpty());

    QVERIFY(f.storeCodedPair(kCueMs, kRate, kRampScale, kNextLevel));

    // Playlist "short": a 6 s cue, then one of 2.5 s, too short for a 3 s
    // crossfade (which needs 4 s).
    PlaylistGroup shortGroup;
    shortGroup.name = QStringLiteral("short");
    int sortOrder = 0;
    f.db()->getNextGroupSortOrder(sortOrder);
    QVERIFY(f.db()->insertPlaylistGroup(shortGroup, sortOrder));
    f.secondPlaylist = shortGroup.id;
    int order = 0;
    for (const auto& [name, ms] : {std::pair{QStringLiteral("Six"), qint64(6000)}, std::pair{QStringLiteral("Short"), qint64(2500)}}) {
        const QString path = f.dir.filePath(name + QStringLiteral(".wav"));
        TestAudio::WavSpec spec;
        spec.seconds = double(ms) / 1000.0;
        QVERIFY(TestAudio::writeWav(path, spec));
        Cue cue(-1, name, path);
        cue.setDuration(ms);
        cue.setLoopRange(0, ms, true);
        cue.setWaveform(QList<float>(Cue::kWaveformTargetPoints, 0.5f));
        QVERIFY(cue.saveToDatabase(true));
        QVERIFY(f.db()->insertPlaylistSong(shortGroup.id, cue.id(), order++));
        f.secondIds.append(cue.id());
    }
}

void OperatorSwitchWindowTest::cleanup()
{
    if (f.window)
        f.close();
}

std::vector<float> OperatorSwitchWindowTest::output(qint64 fromFrame) const
{
    QFile file(m_output);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(fromFrame * qint64(2 * sizeof(float))))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

QPushButton* OperatorSwitchWindowTest::cartButton() const
{
    for (QPushButton* button : f.widget("topWidget")->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("卡片"))
            return button;
    }
    return nullptr;
}

QToolButton* OperatorSwitchWindowTest::tilePlayButton(Cue* cue) const
{
    auto* cart = f.window->findChild<CartWidget*>();
    CartButtonItem* tile = cart ? cart->tileOf(cue) : nullptr;
    return tile ? tile->findChild<QToolButton*>() : nullptr;
}

void OperatorSwitchWindowTest::pressDuringACue_data()
{
    QTest::addColumn<Press>("press");
    QTest::addColumn<bool>("crossfade");
    QTest::addColumn<bool>("switches");  // false: the playing cue stops or pauses
    QTest::addColumn<qint64>("fadeMs");  // how long the playing cue is still heard

    for (bool crossfade : {true, false}) {
        const char* mode = crossfade ? "crossfade 3 s" : "crossfade off";
        const qint64 fade = crossfade ? 3000 : 0;
        QTest::addRow("Down, %s", mode) << Press::Down << crossfade << true << fade;
        QTest::addRow("Up, %s", mode) << Press::Up << crossfade << true << fade;
        QTest::addRow("double click on a row, %s", mode) << Press::DoubleClickRow << crossfade << true << fade;
        // The tile stops what plays before it starts its own cue.
        QTest::addRow("cart tile, %s", mode) << Press::CartTile << crossfade << true << qint64(0);
        // The play key pauses whatever row is selected.
        QTest::addRow("F5 on another selected row, %s", mode) << Press::F5OnOtherRow << crossfade << false << qint64(0);
        QTest::addRow("Esc, %s", mode) << Press::Esc << crossfade << false << qint64(0);
    }
}

void OperatorSwitchWindowTest::pressDuringACue()
{
    QFETCH(Press, press);
    QFETCH(bool, crossfade);
    QFETCH(bool, switches);
    QFETCH(qint64, fadeMs);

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
    QCOMPARE(f.table()->model()->rowCount(), 2);
    QCOMPARE(f.transport()->isCrossfadeEnabled(), crossfade);
    Cue* a = f.cue(f.firstPlaylist, 0);
    Cue* b = f.cue(f.firstPlaylist, 1);
    auto* model = qobject_cast<SongTableModel*>(f.table()->model());
    QVERIFY(model);

    // A click on the first row gives the table the keyboard focus, as the
    // operator has it; the first cue starts.
    f.clickRow(0);
    QTRY_VERIFY(f.table()->hasFocus());
    if (press == Press::CartTile) {
        cartButton()->click();
        QVERIFY(tilePlayButton(a) && tilePlayButton(b));
    }
    const qint64 segment = QFileInfo(m_output).size() / qint64(2 * sizeof(float));
    if (press == Press::CartTile)
        QTest::mouseClick(tilePlayButton(a), Qt::LeftButton);
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QCOMPARE(f.playingCue(), a);
    QTRY_VERIFY_WITH_TIMEOUT(f.transport()->getPosition() >= 2000, 5000);

    const qint64 pressedAt = msFrames(f.transport()->getPosition());
    QElapsedTimer handling;
    handling.start();
    pressAsTheOperator(f, press, press == Press::CartTile ? tilePlayButton(b) : nullptr);

    const qint64 handlingFrames = msFrames(handling.elapsed());
    // What the window shows right after the press.
    if (switches) {
        QCOMPARE(f.playingCue(), b);
        QCOMPARE(f.transport()->getState(), AudioEngine::Playing);
        QCOMPARE(model->currentCue(), b);
        QCOMPARE(model->index(1, SongTableModel::StatusColumn).data().toString(), QStringLiteral("▶"));
        QCOMPARE(model->index(0, SongTableModel::StatusColumn).data().toString(), QString());
        // "正在播放: B", or the count of the play order a start from the table shows.
        QVERIFY2(f.status().startsWith(QStringLiteral("正在播放")), qPrintable(f.status()));
    } else {
        QVERIFY(f.transport()->getState() != AudioEngine::Playing);
        QVERIFY(model->index(1, SongTableModel::StatusColumn).data().toString().isEmpty());
    }
    QTest::qWait(int(fadeMs) + 1000);
    Cue* rowAfter = model->currentCue();
    const qint64 positionAfter = f.cues()->getCurrentPosition();
    const qint64 sincePress = handling.elapsed();
    f.close();

    const std::vector<float> samples = output(segment);
    const qint64 frames = qint64(samples.size() / 2);
    auto left = [&](qint64 i) { return samples[size_t(i) * 2]; };
    auto right = [&](qint64 i) { return samples[size_t(i) * 2 + 1]; };
    qint64 firstHeard = -1;
    for (qint64 i = 0; i < frames && firstHeard < 0; ++i) {
        if (left(i) != 0.0f)
            firstHeard = i;
    }
    QVERIFY2(firstHeard >= 0, "the first cue was heard");
    // Where the output was at the press: the first cue counts its frames,
    // so output frame i carries its frame i - offset once its start ramp is over.
    const qint64 settled = firstHeard + PlaybackRenderer::kDeclickFrames + 1;
    const qint64 offset = settled - (qint64(std::llround(double(left(settled)) * kRampScale)) - 1);
    const qint64 pressedOut = pressedAt + offset;
    // Within the block under way and the next, after the press was handled.
    const qint64 allowed = 2 * kBlockFrames + handlingFrames;

    qint64 nextHeard = -1;
    for (qint64 i = firstHeard; i < frames && nextHeard < 0; ++i) {
        if (right(i) != 0.0f)
            nextHeard = i;
    }
    if (!switches) {
        QVERIFY2(nextHeard < 0, "the other cue is not heard");
        qint64 last = firstHeard;
        for (qint64 i = firstHeard; i < frames; ++i) {
            if (left(i) != 0.0f)
                last = i;
        }
        // A stop or pause may ramp the sound out over a few milliseconds.
        QVERIFY2(last - pressedOut <= allowed + msFrames(10),
                 qPrintable(QString("pressed at %1 ms, the cue sounded on for %2 ms")
                                .arg(pressedAt * 1000 / kRate)
                                .arg((last - pressedOut) * 1000 / kRate)));
        return;
    }
    QVERIFY2(nextHeard > 0, "the cue switched to is heard");
    const qint64 lateFrames = nextHeard - pressedOut;
    qInfo("next cue heard %.1f ms after the press (handled in %.1f ms)", double(lateFrames) * 1000.0 / kRate,
          double(handlingFrames) * 1000.0 / kRate);
    QVERIFY2(lateFrames <= allowed, qPrintable(QString("pressed at %1 ms of the playing cue, the next cue came in %2 ms later")
                                                   .arg(pressedAt * 1000 / kRate)
                                                   .arg(lateFrames * 1000 / kRate)));
    const qint64 goneFrom = nextHeard + msFrames(fadeMs) + (fadeMs > 0 ? 0 : PlaybackRenderer::kDeclickFrames) + 1;
    qint64 lastOld = -1;
    for (qint64 i = nextHeard; i < frames; ++i) {
        if (left(i) != 0.0f)
            lastOld = i;
    }
    QVERIFY2(lastOld < goneFrom, qPrintable(QString("the cue switched from is heard %1 ms after the next one came in")
                                                .arg((lastOld - nextHeard) * 1000 / kRate)));
    QVERIFY2(frames > goneFrom + msFrames(300), "the output runs on past the fade");
    for (qint64 i = goneFrom + PlaybackRenderer::kDeclickFrames; i < goneFrom + msFrames(300); ++i)
        QCOMPARE(right(i), kNextLevel);

    // The playing row and its remaining time follow the cue heard.
    QCOMPARE(rowAfter, b);
    // (a loaded machine may play a little behind the clock; SDL's disk
    // driver, which stands in for the sound card here, writes about 4 %
    // faster than the clock)
    QVERIFY2(positionAfter >= sincePress / 2 && positionAfter <= sincePress + sincePress / 10 + 100,
             qPrintable(QString("the next cue at %1 ms, %2 ms after the press").arg(positionAfter).arg(sincePress)));
}

void OperatorSwitchWindowTest::refusedCrossfadeShowsTheCueHeard()
{
    f.resetSettings();
    {
        QSettings settings;
        settings.setValue(SettingsKeys::kCrossfadeEnabled, true);
        settings.setValue(SettingsKeys::kCrossfadeDuration, 3);
    }
    f.open();
    f.showPlaylist(f.secondPlaylist);
    QCOMPARE(f.table()->model()->rowCount(), 2);
    Cue* six = f.cue(f.secondPlaylist, 0);
    Cue* shortCue = f.cue(f.secondPlaylist, 1);
    auto* model = qobject_cast<SongTableModel*>(f.table()->model());
    QStringList messages;
    connect(f.window->statusBar(), &QStatusBar::messageChanged, f.window.get(), [&](const QString& message) {
        if (!message.isEmpty())
            messages.append(message);
    });

    f.clickRow(0);
    QTRY_VERIFY(f.table()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    QCOMPARE(f.playingCue(), six);
    // Past the point where a 3 s fade would have begun: the 6 s cue still
    // sounds, and the window says so.
    QTRY_VERIFY_WITH_TIMEOUT(f.cues()->getCurrentPosition() >= 4000 && f.playingCue() == six, 8000);
    QCOMPARE(model->currentCue(), six);
    QCOMPARE(model->index(0, SongTableModel::StatusColumn).data().toString(), QStringLiteral("▶"));
    QVERIFY(!messages.contains(QStringLiteral("正在播放: Short")));
    // At its end the short cue follows, and the refusal is said once.
    QTRY_VERIFY_WITH_TIMEOUT(f.playingCue() == shortCue, 5000);
    QCOMPARE(model->currentCue(), shortCue);
    QVERIFY(f.cues()->getCurrentPosition() < 500);
    QTRY_VERIFY(f.status().startsWith(QStringLiteral("无交叉淡化")));
    // Readable whole at the window's size: nothing of it hidden behind the
    // controls at the bar's right.
    QStatusBar* bar = f.window->statusBar();
    int right = bar->width() - 12;
    for (QWidget* child : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !qobject_cast<QSizeGrip*>(child))
            right = std::min(right, child->x() - 2);
    }
    const int width = QFontMetrics(bar->font()).horizontalAdvance(f.status());
    qInfo().noquote() << f.status() << width << "px of text," << right - 6 << "px of room";
    QVERIFY2(f.status().contains(QStringLiteral("Short")) && f.status().endsWith(QStringLiteral("秒"))
                 && width <= right - 6,
             qPrintable(QString("%1: %2 px of text, %3 px of room").arg(f.status()).arg(width).arg(right - 6)));
    QTest::qWait(300);
    int said = 0;
    for (const QString& message : std::as_const(messages))
        said += message.startsWith(QStringLiteral("无交叉淡化")) ? 1 : 0;
    QCOMPARE(said, 1);
}

QTEST_MAIN(OperatorSwitchWindowTest)
#include "OperatorSwitchWindowTest.moc"
