/*
 * Tracks one drag of cue rows at a time. onDragStarted arms it, onDragMoved moves the highlight
 * between playlist rows through the Sources callbacks, and onDragEnded clears the highlight,
 * reports a drop on a playlist and starts a timer that pulses that row until stopPulse clears it.
 */
#include "lists/PlaylistCueDropTarget.h"

#include <QColor>
#include <QTimer>

#include <cmath>

namespace {

const QColor kHoverHighlight(77, 166, 255, 80);

}  // namespace

PlaylistCueDropTarget::PlaylistCueDropTarget(Sources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
{
    m_pulseTimer = new QTimer(this);
    m_pulseTimer->setInterval(kPulseStepMs);
    connect(m_pulseTimer, &QTimer::timeout, this, &PlaylistCueDropTarget::onPulseTimeout);
}

void PlaylistCueDropTarget::onDragStarted()
{
    m_dragActive = true;
    m_highlightedPlaylistId = -1;
}

void PlaylistCueDropTarget::onDragMoved(const QPoint& globalPos)
{
    if (!m_dragActive)
        return;
    const int id = m_sources.playlistIdAt(globalPos);
    // Repaints only when the row under the pointer changes. The id -1 means no row, so leaving the
    // tree just clears the old highlight.
    if (id == m_highlightedPlaylistId)
        return;
    m_sources.setBackground(m_highlightedPlaylistId, nullptr);
    m_sources.setBackground(id, &kHoverHighlight);
    m_highlightedPlaylistId = id;
}

void PlaylistCueDropTarget::onDragEnded(const QPoint& globalPos, const QList<Cue*>& cues)
{
    if (!m_dragActive)
        return;
    const int id = m_sources.playlistIdAt(globalPos);
    m_sources.setBackground(m_highlightedPlaylistId, nullptr);
    m_dragActive = false;
    m_highlightedPlaylistId = -1;
    if (id < 0 || cues.isEmpty())
        return;
    Q_EMIT cueDroppedOnPlaylist(id, cues);
    // A new drop while an earlier pulse runs clears the old row before the timer restarts on the
    // new one.
    if (m_pulsePlaylistId >= 0 && m_pulsePlaylistId != id)
        m_sources.setBackground(m_pulsePlaylistId, nullptr);
    m_pulsePlaylistId = id;
    m_pulseElapsedMs = 0;
    m_pulseTimer->start();
}

void PlaylistCueDropTarget::onPulseTimeout()
{
    m_pulseElapsedMs += kPulseStepMs;
    if (m_pulseElapsedMs >= kPulseLengthMs) {
        stopPulse();
        return;
    }
    // A sine with a 500 ms period, mapped into 0..1 and then to alpha 24..80, whose top matches
    // the hover highlight; over 2000 ms it runs about four cycles.
    const double wave = std::sin(2.0 * M_PI * m_pulseElapsedMs / 500.0) * 0.5 + 0.5;
    const QColor color(77, 166, 255, int(wave * 56.0 + 24.0));
    m_sources.setBackground(m_pulsePlaylistId, &color);
}

void PlaylistCueDropTarget::stopPulse()
{
    m_sources.setBackground(m_pulsePlaylistId, nullptr);
    m_pulseTimer->stop();
    m_pulseElapsedMs = 0;
    m_pulsePlaylistId = -1;
}
