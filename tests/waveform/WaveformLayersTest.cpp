#include "WaveformViewFixture.h"

#include "waveform/WaveformLayers.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

// The painting layers without the view: each cache is redrawn only when
// marked dirty, and the texts show the loop being dragged and the playhead
// held inside the loop region.
//
// A 100 s cue, loop 20..80 s, on a scene of 1000 x 100 px.
class WaveformLayersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void cachesAreRedrawnOnlyWhenDirty();
    void textsFollowTheSceneWhenRedrawn();
    void noCueDrawsTheBackgroundOnly();

private:
    WaveformScene sceneOf(const Cue* cue) const;
    static QStringList textsOf(const QList<WaveformLabel>& labels);

    WaveformViewFixture f;
    QTemporaryDir m_dbDir;
};

void WaveformLayersTest::initTestCase()
{
    QVERIFY(m_dbDir.isValid());
    QVERIFY(WaveformViewFixture::initDatabase(m_dbDir));
}

void WaveformLayersTest::cleanupTestCase()
{
    WaveformViewFixture::shutdownRegistry();
}

WaveformScene WaveformLayersTest::sceneOf(const Cue* cue) const
{
    WaveformScene scene;
    scene.cue = cue;
    scene.peaks = cue ? cue->waveform() : QList<float>();
    scene.hasWaveform = !scene.peaks.isEmpty();
    scene.viewStartMs = 0;
    scene.viewEndMs = 100000;
    scene.size = QSize(1000, 100);
    scene.playheadMs = 50000;
    return scene;
}

QStringList WaveformLayersTest::textsOf(const QList<WaveformLabel>& labels)
{
    QStringList texts;
    for (const WaveformLabel& label : labels)
        texts << label.text;
    return texts;
}

void WaveformLayersTest::cachesAreRedrawnOnlyWhenDirty()
{
    const Cue* cue = f.makeCue(100000, 20000, 80000);
    const WaveformScene scene = sceneOf(cue);
    WaveformLayers layers;
    QImage image(scene.size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);

    layers.bringUpToDate(scene);
    layers.paint(painter, scene);
    QCOMPARE(layers.backgroundRebuildCount(), 1);
    QCOMPARE(layers.playheadPlacementCount(), 1);

    // Nothing dirty: the caches are painted as they are.
    layers.bringUpToDate(scene);
    layers.paint(painter, scene);
    QCOMPARE(layers.backgroundRebuildCount(), 1);
    QCOMPARE(layers.playheadPlacementCount(), 1);

    // A playhead tick, and the playhead's colour: the playhead alone.
    layers.markPlayheadDirty();
    layers.bringUpToDate(scene);
    layers.setPlayheadColor(Qt::green);
    layers.bringUpToDate(scene);
    QCOMPARE(layers.backgroundRebuildCount(), 1);
    QCOMPARE(layers.playheadPlacementCount(), 3);

    // A change of look: the background again, the playhead stays.
    layers.setWaveformColor(Qt::red);
    layers.bringUpToDate(scene);
    layers.setAmplitudeScale(9.0f);
    layers.bringUpToDate(scene);
    QCOMPARE(layers.amplitudeScale(), 2.5f);
    QCOMPARE(layers.backgroundRebuildCount(), 3);
    QCOMPARE(layers.playheadPlacementCount(), 3);
}

void WaveformLayersTest::textsFollowTheSceneWhenRedrawn()
{
    const Cue* cue = f.makeCue(100000, 20000, 80000);
    WaveformScene scene = sceneOf(cue);
    WaveformLayers layers;
    QStringList texts = textsOf(layers.placedLabels(scene));
    QVERIFY2(texts.contains("S:0:20") && texts.contains("E:1:20"), qPrintable(texts.join(" | ")));
    QVERIFY2(texts.contains("0:50.00"), qPrintable(texts.join(" | ")));

    // A loop drag under way and a playhead before the loop: until marked
    // dirty the layers keep what they drew.
    scene.dragLoopStartMs = 30000;
    scene.playheadMs = 5000;
    texts = textsOf(layers.placedLabels(scene));
    QVERIFY2(texts.contains("S:0:20") && texts.contains("0:50.00"), qPrintable(texts.join(" | ")));

    layers.markAllDirty();
    texts = textsOf(layers.placedLabels(scene));
    QVERIFY2(texts.contains("S:0:30") && texts.contains("E:1:20"), qPrintable(texts.join(" | ")));
    // The playhead is drawn held at the stored loop start.
    QVERIFY2(texts.contains("0:20.00"), qPrintable(texts.join(" | ")));
}

void WaveformLayersTest::noCueDrawsTheBackgroundOnly()
{
    const WaveformScene scene = sceneOf(nullptr);
    WaveformLayers layers;
    layers.setBackgroundColor(QColor(10, 20, 30));
    QImage image(scene.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    layers.bringUpToDate(scene);
    layers.paint(painter, scene);
    painter.end();
    QVERIFY(layers.placedLabels(scene).isEmpty());
    QCOMPARE(image.pixelColor(500, 50), QColor(10, 20, 30));
    QCOMPARE(image.pixelColor(0, 99), QColor(10, 20, 30));
}

QTEST_MAIN(WaveformLayersTest)
#include "WaveformLayersTest.moc"
