#include "WaveformViewFixture.h"

#include "waveform/WaveformEnvelopes.h"
#include "waveform/WaveformMapping.h"

#include <QtTest>

// The envelope points without the view: a held point dragged and stored at
// the release, the selection kept through a reload, the value dialog's
// answers, the edited envelope following the cue's switches, and a cue that
// goes away in the middle.
//
// A 10 s cue on 1000 x 100 px: 10 ms a pixel, gain 1 at y 10, gain 0 at y 86.
class WaveformEnvelopesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void heldPointIsDraggedAndStoredAtRelease();
    void selectedPointSurvivesReloadAndWheelNudge();
    void valueDialogAnswers_data();
    void valueDialogAnswers();
    void editedEnvelopeFollowsSwitches_data();
    void editedEnvelopeFollowsSwitches();
    void cueGoneMidEditWritesNothing();

private:
    WaveformViewFixture f;
    QTemporaryDir m_dbDir;
    QPointer<Cue> m_cue;
};

namespace {

const WaveformMapping kMapping(0, 10000, 1000, 100);

}  // namespace

void WaveformEnvelopesTest::initTestCase()
{
    QVERIFY(m_dbDir.isValid());
    QVERIFY(WaveformViewFixture::initDatabase(m_dbDir));
}

void WaveformEnvelopesTest::cleanupTestCase()
{
    WaveformViewFixture::shutdownRegistry();
}

void WaveformEnvelopesTest::init()
{
    m_cue = f.makeCue(10000);
    m_cue->setEnvelopeEnabled(true);
    m_cue->setVolumeEnvelope({0, 5000, 10000}, {1.0, 1.0, 1.0});
    m_cue->saveToDatabase(false);
}

void WaveformEnvelopesTest::heldPointIsDraggedAndStoredAtRelease()
{
    WaveformEnvelopes envelopes;
    envelopes.reload(m_cue);
    QCOMPARE(envelopes.volumePoints().size(), 3);
    const int index = envelopes.editedPointAt(kMapping, QPointF(503, 12));
    QCOMPARE(index, 1);
    envelopes.hold(index);
    QVERIFY(envelopes.isHolding());
    QCOMPARE(envelopes.heldIndex(m_cue), 1);

    // Half way down, 1 s later: written to the cue at once, stored at the release.
    envelopes.dragHeld(m_cue, kMapping, index, QPoint(600, 48), false);
    QCOMPARE(m_cue->envelopeTimes(), (QList<qint64>{0, 6000, 10000}));
    QVERIFY(std::abs(m_cue->envelopeGains().at(1) - 0.5) < 0.02);
    QCOMPARE(f.stored()->envelopeTimes(), (QList<qint64>{0, 5000, 10000}));

    // Shift keeps the value: only the time moves.
    const double gain = m_cue->envelopeGains().at(1);
    envelopes.dragHeld(m_cue, kMapping, index, QPoint(700, 80), true);
    QCOMPARE(m_cue->envelopeTimes().at(1), qint64(7000));
    QCOMPARE(m_cue->envelopeGains().at(1), gain);

    envelopes.release(m_cue, kMapping);
    QVERIFY(!envelopes.isHolding());
    QCOMPARE(envelopes.heldIndex(m_cue), -1);
    QCOMPARE(f.stored()->envelopeTimes(), (QList<qint64>{0, 7000, 10000}));

    // A point is held only while its envelope is on.
    envelopes.hold(1);
    m_cue->setEnvelopeEnabled(false);
    QCOMPARE(envelopes.heldIndex(m_cue), -1);
}

void WaveformEnvelopesTest::selectedPointSurvivesReloadAndWheelNudge()
{
    WaveformEnvelopes envelopes;
    envelopes.reload(m_cue);
    envelopes.hold(1);
    envelopes.release(m_cue, kMapping);

    // The cue changed elsewhere: the points are read again, the held one
    // stays selected and the wheel still moves it, 50 ms a notch.
    m_cue->setVolumeEnvelope({0, 5000, 10000}, {1.0, 0.5, 1.0});
    envelopes.reloadVolume(m_cue);
    QVERIFY(envelopes.volumePoints().at(1).selected);
    QVERIFY(envelopes.nudgeSelected(m_cue, kMapping, 2.0));
    QCOMPARE(m_cue->envelopeTimes(), (QList<qint64>{0, 5100, 10000}));

    // A plain reload selects nothing; then the wheel has nothing to move.
    envelopes.reload(m_cue);
    QVERIFY(!envelopes.nudgeSelected(m_cue, kMapping, 1.0));
}

void WaveformEnvelopesTest::valueDialogAnswers_data()
{
    QTest::addColumn<bool>("pan");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<double>("value");

    QTest::newRow("volume 40 %") << false << 1 << "40" << true << 0.4;
    QTest::newRow("volume 0 %") << false << 0 << "0" << true << 0.0;
    QTest::newRow("volume above 100 %") << false << 1 << "101" << false << 1.0;
    QTest::newRow("not a number") << false << 1 << "half" << false << 1.0;
    QTest::newRow("empty") << false << 1 << "" << false << 1.0;
    QTest::newRow("point gone") << false << 3 << "40" << false << 1.0;
    QTest::newRow("pan fully left") << true << 0 << "-100" << true << -1.0;
    QTest::newRow("pan beyond the left") << true << 0 << "-101" << false << 0.0;
}

void WaveformEnvelopesTest::valueDialogAnswers()
{
    QFETCH(bool, pan);
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(bool, changed);
    QFETCH(double, value);
    WaveformEnvelopes envelopes;
    envelopes.reload(m_cue);
    QCOMPARE(envelopes.setValueFromText(m_cue, pan, index, text), changed);
    const int shown = std::min(index, int(envelopes.points(pan).size()) - 1);
    QCOMPARE(envelopes.points(pan).at(shown).value, value);
    if (changed) {
        const QList<double> stored = pan ? m_cue->panEnvelopePositions() : m_cue->envelopeGains();
        QCOMPARE(stored.at(index), value);
        QCOMPARE(envelopes.percentAt(pan, index), int(std::lround(value * 100)));
    }
}

void WaveformEnvelopesTest::editedEnvelopeFollowsSwitches_data()
{
    QTest::addColumn<bool>("editingPan");
    QTest::addColumn<bool>("switchedPan");  // which envelope the cue switched
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("panOn");  // the pan envelope's state after the switch
    QTest::addColumn<bool>("editsPan");

    QTest::newRow("pan switched on takes the mouse") << false << true << true << true << true;
    QTest::newRow("volume switched on takes the mouse") << true << false << true << true << false;
    QTest::newRow("pan off hands it to the volume") << true << true << false << false << false;
    QTest::newRow("volume off hands it to pan when on") << false << false << false << true << true;
    QTest::newRow("volume off keeps it without pan") << false << false << false << false << false;
}

void WaveformEnvelopesTest::editedEnvelopeFollowsSwitches()
{
    QFETCH(bool, editingPan);
    QFETCH(bool, switchedPan);
    QFETCH(bool, on);
    QFETCH(bool, panOn);
    QFETCH(bool, editsPan);
    m_cue->setPanEnvelopeEnabled(panOn);
    WaveformEnvelopes envelopes;
    envelopes.setEditingPan(editingPan);
    envelopes.followSwitch(m_cue, switchedPan, on);
    QCOMPARE(envelopes.isEditingPan(), editsPan);
}

// The cue may go away while its own change signals run; nothing is written
// to it afterwards and the hold ends.
void WaveformEnvelopesTest::cueGoneMidEditWritesNothing()
{
    WaveformEnvelopes envelopes;
    envelopes.reload(m_cue);
    envelopes.hold(1);
    f.cue.reset();
    QVERIFY(m_cue.isNull());
    QCOMPARE(envelopes.heldIndex(m_cue), -1);
    QVERIFY(!envelopes.addAt(m_cue, kMapping, QPoint(300, 48)));
    QVERIFY(!envelopes.removeAt(m_cue, kMapping, QPoint(500, 10)));
    QVERIFY(!envelopes.setValueFromText(m_cue, false, 1, QStringLiteral("40")));
    envelopes.release(m_cue, kMapping);
    QVERIFY(!envelopes.isHolding());
}

QTEST_MAIN(WaveformEnvelopesTest)
#include "WaveformEnvelopesTest.moc"
