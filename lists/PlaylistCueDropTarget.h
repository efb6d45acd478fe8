#pragma once

#include <QList>
#include <QObject>
#include <QPoint>

#include <functional>

class Cue;
class QColor;
class QTimer;

// The playlist tree as the target of cue rows dragged from the cue table:
// the playlist under the pointer is highlighted, a drop on one is reported,
// and the playlist that took the cues pulses for two seconds.
class PlaylistCueDropTarget : public QObject {
    Q_OBJECT

public:
    static constexpr int kPulseStepMs = 50;
    static constexpr int kPulseLengthMs = 2000;

    struct Sources {
        // The playlist under a point of the screen; -1 for none.
        std::function<int(const QPoint& globalPos)> playlistIdAt;
        // The playlist's row takes the colour; null clears it (-1: no row).
        std::function<void(int playlistId, const QColor* color)> setBackground;
    };

    explicit PlaylistCueDropTarget(Sources sources, QObject* parent = nullptr);

    void onDragStarted();
    void onDragMoved(const QPoint& globalPos);
    void onDragEnded(const QPoint& globalPos, const QList<Cue*>& cues);

Q_SIGNALS:
    void cueDroppedOnPlaylist(int playlistId, const QList<Cue*>& cues);

private:
    void onPulseTimeout();
    void stopPulse();

    Sources m_sources;
    bool m_dragActive = false;
    int m_highlightedPlaylistId = -1;
    QTimer* m_pulseTimer = nullptr;
    int m_pulseElapsedMs = 0;
    int m_pulsePlaylistId = -1;
};
