#include "platform/WrittenPieces.h"

#include <QtTest>

// Where a rewrite of what the output holds queued goes back to: the first
// piece after the point asked for that the source can render again, past
// silence queued before a start from rest (it stays as it is), never past
// sound.
class WrittenPiecesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rewriteGoesPastStaleSilence_data();
    void rewriteGoesPastStaleSilence();
};

void WrittenPiecesTest::rewriteGoesPastStaleSilence_data()
{
    // Each piece: 's' stale silence (rendered before the last start), 'u'
    // unmarked silence, 'S' stale sound, 'n' sound of the running start.
    QTest::addColumn<QString>("pieces");
    QTest::addColumn<int>("found");  // the piece a rewrite goes back to; -1: none
    QTest::newRow("the first piece renders again") << "nnn" << 0;
    QTest::newRow("stale silence before the start") << "ssnn" << 2;
    QTest::newRow("unmarked silence before the start") << "unn" << 1;
    QTest::newRow("stale sound stops it") << "sSnn" << -1;
    QTest::newRow("nothing after the silence") << "ss" << -1;
}

void WrittenPiecesTest::rewriteGoesPastStaleSilence()
{
    QFETCH(QString, pieces);
    QFETCH(int, found);
    constexpr qint64 kBytes = 2048;
    constexpr quint64 kStart = 100;  // marks from here on are the running start's
    WrittenPieces written;
    written.reset();
    for (int i = 0; i < pieces.size(); ++i) {
        WrittenPieces::Piece& piece = written.add(i * kBytes, kBytes);
        const QChar kind = pieces.at(i);
        piece.content = kind.isUpper() || kind == 'n';
        piece.marked = kind != 'u';
        piece.mark = kind == 'n' ? kStart + quint64(i) : quint64(i);
    }
    const WrittenPieces::Piece* piece =
        written.firstRewritable(0, [&](quint64 mark) { return mark >= kStart; });
    QCOMPARE(piece ? int(piece->index / kBytes) : -1, found);
}

QTEST_GUILESS_MAIN(WrittenPiecesTest)
#include "WrittenPiecesTest.moc"
