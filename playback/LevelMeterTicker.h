#pragma once

#include <QObject>

#include <functional>

class QTimer;

// The level meter's ticks: the output's peak, read every interval while a
// cue plays. Once nothing plays the meter falls to zero once and the ticks
// rest until a cue plays again: idle, the window would otherwise wake twenty
// times a second to show a zero.
class LevelMeterTicker : public QObject {
    Q_OBJECT

public:
    LevelMeterTicker(int intervalMs, std::function<bool()> playing, std::function<float()> peak,
                     QObject* parent = nullptr);

public Q_SLOTS:
    // A cue plays: the ticks start again if they rest.
    void onPlaying();

Q_SIGNALS:
    void levelRead(float level);

private:
    void onTick();

    QTimer* m_timer = nullptr;
    std::function<bool()> m_playing;
    std::function<float()> m_peak;
};
