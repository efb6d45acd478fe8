#pragma once

#include <QtGlobal>

#include <algorithm>
#include <memory>

// The pieces queued in an output stream, oldest first, with the source
// positions before and after each was rendered: what is heard where, and
// where a rewrite can go back to. A ring allocated once, so that the output's
// thread never allocates; kept under the output's mainloop lock.
class WrittenPieces {
public:
    // What the source says about a piece it has just rendered (counts of what
    // happened up to its end, its own meaning); told back when it is heard.
    struct Report {
        static constexpr int kValues = 7;
        quint64 values[kValues] = {};
    };
    struct Piece {
        qint64 index = 0;  // stream bytes
        qint64 bytes = 0;
        qint64 from = 0;  // source frames before and after it was rendered
        qint64 to = 0;
        bool content = false;
        bool marked = false;
        quint64 mark = 0;  // the source's mark before it, to go back to
        float peak = 0.0f;
        Report report;
    };
    static constexpr int kSlots = 1024;

    // Allocates the ring the first time; empties it.
    void reset();
    bool ready() const { return bool(m_slots); }
    bool isEmpty() const { return m_count == 0; }
    // A piece written at index, for the caller to fill in: what it writes
    // over is no longer queued, and the oldest goes when the ring is full.
    Piece& add(qint64 index, qint64 bytes);
    // The first piece that starts at or after index, or null.
    const Piece* firstFrom(qint64 index) const;
    // The first piece from index on that the source can render again
    // (canRewind(mark)), past silence it no longer can (queued before a
    // start from rest: it stays as it is); null where that is sound.
    template <typename CanRewind>
    const Piece* firstRewritable(qint64 index, CanRewind&& canRewind) const
    {
        const Piece* piece = firstFrom(index);
        auto stale = [&](const Piece* p) { return !p->marked || !canRewind(p->mark); };
        while (piece && !piece->content && stale(piece))
            piece = firstFrom(piece->index + std::max<qint64>(piece->bytes, 1));
        return piece && !stale(piece) ? piece : nullptr;
    }
    // The piece being played at index (the last that starts at or before it),
    // or null.
    const Piece* playedAt(qint64 index) const;
    // The source frame heard at index: in the piece being played, or at the
    // end of the content played last before it (silence adds nothing); -1
    // with no content before it.
    qint64 positionAt(qint64 index) const;
    // The source frame heard at index inside a piece with content.
    static qint64 positionIn(const Piece& piece, qint64 index);
    // The loudest of count samples (a piece's peak).
    static float peakOf(const float* samples, qint64 count);

private:
    const Piece& slot(int i) const { return m_slots[(m_first + i) % kSlots]; }
    Piece& slot(int i) { return m_slots[(m_first + i) % kSlots]; }

    std::unique_ptr<Piece[]> m_slots;
    int m_first = 0;
    int m_count = 0;
};
