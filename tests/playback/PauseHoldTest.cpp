#include "audiofile/PcmBuffer.h"
#include "playback/CueSnapshot.h"
#include "playback/PlaybackRenderer.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr qint64 kPiece = 256;  // what the PulseAudio output renders at a time
constexpr qint64 kFade = 10 * 441;  // the fade's frames: 100 ms
constexpr float kLevel = 0.5f;

std::shared_ptr<PcmBuffer> constantBuffer(qint64 frames)
{
    auto buffer = std::make_shared<PcmBuffer>(frames);
    std::vector<float> samples(size_t(frames) * 2, kLevel);
    buffer->append(samples.data(), frames);
    buffer->finish(PcmBuffer::State::Complete);
    return buffer;
}

PlaybackRenderer::CrossfadeSetup mixInto(const PcmBuffer* incoming, const CueSnapshot* cue)
{
    PlaybackRenderer::CrossfadeSetup setup;
    setup.incoming = incoming;
    setup.incomingCue = cue;
    setup.incomingDurationMs = cue->durationMs;
    setup.lengthFrames = 10 * PlaybackRenderer::kSampleRate;
    setup.outgoingEndFrame = quint64(PcmBuffer::msToFrames(cue->durationMs));
    setup.curve = 1;
    return setup;
}

}  // namespace

// A fade to a pause ends in the renderer itself: at the end of the piece the
// fade's last frame lies in, the cue holds silent at the frame it reached,
// its position kept, whatever its owner does meanwhile; a resume goes on
// from there. Nothing between is played at no gain, nor skipped.
class PauseHoldTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void holdsAtTheFadesEnd_data();
    void holdsAtTheFadesEnd();
};

void PauseHoldTest::holdsAtTheFadesEnd_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("a cue alone") << "alone";
    QTest::newRow("during a crossfade's mix") << "mix";
    QTest::newRow("rendered again from before the fade's end") << "rewind";
    QTest::newRow("taken back by another gain") << "taken back";
}

void PauseHoldTest::holdsAtTheFadesEnd()
{
    QFETCH(QString, way);
    auto data = constantBuffer(20 * PlaybackRenderer::kSampleRate);
    CueSnapshot cue;
    cue.durationMs = 20000;
    PlaybackRenderer renderer;
    renderer.load(data.get(), &cue, cue.durationMs);
    renderer.play();
    std::vector<float> piece(size_t(kPiece) * 2);
    std::vector<quint64> marks;
    std::vector<float> out;
    auto renderPieces = [&](int pieces) {
        for (int i = 0; i < pieces; ++i) {
            marks.push_back(renderer.mark());
            renderer.render(piece.data(), kPiece);
            out.insert(out.end(), piece.begin(), piece.end());
        }
    };
    renderPieces(4);
    if (way == "mix")
        renderer.beginCrossfade(mixInto(data.get(), &cue));
    renderPieces(1);
    // The fade's end lies inside a piece.
    const qint64 start = qint64(out.size() / 2);
    renderer.setVolume(0.01f, kFade - 441);
    renderer.holdAfter(kFade);
    QCOMPARE(renderer.pauseHold(), PlaybackRenderer::PauseHold::Ahead);
    renderPieces(40);
    QCOMPARE(renderer.pauseHold(), PlaybackRenderer::PauseHold::Held);
    const qint64 heldAt = (start + kFade + kPiece - 1) / kPiece * kPiece;
    for (qint64 f = 0; f < qint64(out.size() / 2); ++f)
        QVERIFY2((out[size_t(f) * 2] != 0.0f) == (f < heldAt),
                 qPrintable(QString("frame %1 of %2, held from %3").arg(f).arg(out.size() / 2).arg(heldAt)));
    QCOMPARE(renderer.positionFrames(), quint64(heldAt));
    if (way == "mix")
        QCOMPARE(renderer.incomingPositionFrames(), quint64(heldAt - 4 * kPiece));

    if (way == "rewind") {
        // Gone back to a piece before the fade's end, and rendered again:
        // it holds where it held before.
        const qint64 back = start / kPiece + 3;
        QVERIFY(renderer.rewindTo(marks[size_t(back)]));
        QCOMPARE(renderer.pauseHold(), PlaybackRenderer::PauseHold::Ahead);
        const std::vector<float> before(out.begin(), out.end());
        const int pieces = int(out.size() / 2 / kPiece);
        out.resize(size_t(back * kPiece) * 2);
        marks.resize(size_t(back));
        renderPieces(pieces - int(back));
        QVERIFY(out == before);
        QCOMPARE(renderer.positionFrames(), quint64(heldAt));
    } else if (way == "taken back") {
        renderer.setVolume(1.0f);
        renderer.holdAfter(-1);
        QCOMPARE(renderer.pauseHold(), PlaybackRenderer::PauseHold::None);
        renderer.render(piece.data(), kPiece);
        QVERIFY(piece[size_t(kPiece - 1) * 2] != 0.0f);
        QCOMPARE(renderer.positionFrames(), quint64(heldAt + kPiece));
        return;
    }

    // Paused and resumed: it goes on from the frame held.
    renderer.pause();
    renderer.render(piece.data(), kPiece);
    renderer.setVolume(1.0f);
    renderer.holdAfter(-1);
    renderer.play();
    QCOMPARE(renderer.pauseHold(), PlaybackRenderer::PauseHold::None);
    QCOMPARE(renderer.positionFrames(), quint64(heldAt));
    renderer.render(piece.data(), kPiece);
    QVERIFY(piece[size_t(kPiece - 1) * 2] != 0.0f);
    QCOMPARE(renderer.positionFrames(), quint64(heldAt + kPiece));
}

QTEST_GUILESS_MAIN(PauseHoldTest)
#include "PauseHoldTest.moc"
