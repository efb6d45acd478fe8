/*
 * Keeps queued pieces in a fixed ring whose logical order starts at m_first, so indexes increase
 * from oldest to newest. add() trims or drops pieces from the newest end that a new write
 * overlaps, then evicts the oldest if the ring is full. Lookups scan forward for the first piece
 * at or after an index and backward for the last one at or before it. reset() must run before the
 * first add(), because it allocates the ring.
 */
#include "platform/WrittenPieces.h"

#include <algorithm>
#include <cmath>

namespace {

// One frame is two floats, for stereo.
constexpr qint64 kBytesPerFrame = 2 * qint64(sizeof(float));

}  // namespace

void WrittenPieces::reset()
{
    if (!m_slots)
        m_slots = std::make_unique<Piece[]>(kSlots);
    m_first = 0;
    m_count = 0;
}

WrittenPieces::Piece& WrittenPieces::add(qint64 index, qint64 bytes)
{
    // What is written over is no longer queued.
    while (m_count > 0) {
        Piece& last = slot(m_count - 1);
        if (last.index + last.bytes <= index)
            break;
        // For example, a piece at 1000 of 800 bytes and a write at 1400 keep 400 bytes, which is
        // 50 frames, so its to is clipped to from + 50.
        if (last.index < index) {
            const qint64 kept = index - last.index;
            // A piece whose source wrapped inside it (to below from) keeps its end position.
            if (last.content && last.to >= last.from)
                last.to = std::min(last.to, last.from + kept / kBytesPerFrame);
            last.bytes = kept;
            break;
        }
        --m_count;
    }
    if (m_count == kSlots) {
        m_first = (m_first + 1) % kSlots;
        --m_count;
    }
    Piece& piece = slot(m_count++);
    // Clears whatever an earlier piece left in this reused slot.
    piece = Piece{};
    piece.index = index;
    piece.bytes = bytes;
    return piece;
}

const WrittenPieces::Piece* WrittenPieces::firstFrom(qint64 index) const
{
    for (int i = 0; i < m_count; ++i) {
        if (slot(i).index >= index)
            return &slot(i);
    }
    return nullptr;
}

const WrittenPieces::Piece* WrittenPieces::playedAt(qint64 index) const
{
    for (int i = m_count - 1; i >= 0; --i) {
        if (slot(i).index <= index)
            return &slot(i);
    }
    return nullptr;
}

qint64 WrittenPieces::positionAt(qint64 index) const
{
    for (int i = m_count - 1; i >= 0; --i) {
        const Piece& piece = slot(i);
        // Silence is skipped, so the content before it reports its end position.
        if (piece.index <= index && piece.content)
            return positionIn(piece, index);
    }
    return -1;
}

qint64 WrittenPieces::positionIn(const Piece& piece, qint64 index)
{
    // For example, a piece at 0 of 800 bytes with from 500 and to 600 gives 540 at index 320,
    // which is 40 frames in.
    const qint64 played = (index - piece.index) / kBytesPerFrame;
    if (played >= piece.bytes / kBytesPerFrame || piece.to < piece.from)
        return piece.to;  // all of it (a wrap inside it: where it ended)
    return std::min(piece.from + played, piece.to);
}

float WrittenPieces::peakOf(const float* samples, qint64 count)
{
    float peak = 0.0f;
    for (qint64 i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}
