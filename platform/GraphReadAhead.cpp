/*
 * Learns from the server's reported read indexes how much its graph reads at once, and turns that
 * into where a write must land. reset() picks the server kind and forgets what was learned, and
 * noteReadIndex() takes each timing. The rest read the smallest step ever seen or the smallest of
 * the recent ones.
 */
#include "platform/GraphReadAhead.h"

#include <algorithm>
#include <cstring>

namespace {

// Integer division: 352800 / 1000 gives 352 bytes per ms, so 22 ms is 7744 bytes (968 frames).
constexpr qint64 kBytesPerMs = 44100 * 2 * qint64(sizeof(float)) / 1000;
constexpr qint64 kBytesPerFrame = 2 * qint64(sizeof(float));
constexpr qint64 kDefaultStepBytes = 22 * kBytesPerMs;
constexpr qint64 kMaxStepBytes = 100 * kBytesPerMs;
constexpr qint64 kPadBytes = 2 * kBytesPerMs;
constexpr qint64 kLargestDefaultQuantumBytes = 2048 * kBytesPerFrame;

}  // namespace

void GraphReadAhead::reset(const char* serverName)
{
    m_server = serverName && std::strstr(serverName, "PipeWire") ? Server::KeepsWhatItRead : Server::TakesBack;
    m_lastReadIndex = -1;
    m_step = 0;
    m_recentCount = 0;
    m_nextRecent = 0;
}

void GraphReadAhead::noteReadIndex(qint64 readIndex)
{
    const qint64 step = readIndex - m_lastReadIndex;
    // The first index only sets the base; a repeated or backward index yields no step.
    if (m_lastReadIndex >= 0 && step > 0 && (m_step == 0 || step < m_step))
        m_step = step;
    if (m_lastReadIndex >= 0 && step > 0) {
        m_recentSteps[m_nextRecent] = step;
        m_nextRecent = (m_nextRecent + 1) % kRecentSteps;
        m_recentCount = std::min(m_recentCount + 1, kRecentSteps);
    }
    m_lastReadIndex = readIndex;
}

qint64 GraphReadAhead::stepBytes() const
{
    return m_step > 0 ? std::min(m_step, kMaxStepBytes) : kDefaultStepBytes;
}

qint64 GraphReadAhead::landingBytes(qint64 lateBytes) const
{
    return m_server == Server::TakesBack ? 0 : kPadBytes + lateBytes;
}

qint64 GraphReadAhead::notTakenFrom(qint64 index, qint64 readIndexNow, qint64 lateBytes) const
{
    if (m_server == Server::TakesBack)
        return index;
    const qint64 beyond = readIndexNow + 2 * stepBytes() + kPadBytes + lateBytes;
    // E.g. readIndexNow 100003, step 7744, late 0: 100003 + 15488 + 704 = 116195, rounded down to
    // a whole frame: 116192.
    return std::max(index, beyond / kBytesPerFrame * kBytesPerFrame);
}

qint64 GraphReadAhead::restStartBytes() const
{
    if (m_server == Server::TakesBack)
        return 0;
    if (m_recentCount == 0)
        return kLargestDefaultQuantumBytes;
    const auto recent = m_recentSteps.begin();
    return std::min(*std::min_element(recent, recent + m_recentCount), kMaxStepBytes);
}
