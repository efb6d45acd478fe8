/*
 * Each interval the timer asks whether a cue plays and emits the peak; the first tick that finds
 * nothing playing stops the timer and emits one zero, and only onPlaying() starts it again.
 */
#include "playback/LevelMeterTicker.h"

#include <QTimer>

#include <utility>

LevelMeterTicker::LevelMeterTicker(int intervalMs, std::function<bool()> playing, std::function<float()> peak,
                                   QObject* parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
    , m_playing(std::move(playing))
    , m_peak(std::move(peak))
{
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &LevelMeterTicker::onTick);
}

void LevelMeterTicker::onPlaying()
{
    if (!m_timer->isActive())
        m_timer->start();
}

void LevelMeterTicker::onTick()
{
    if (m_playing()) {
        Q_EMIT levelRead(m_peak());
        return;
    }
    m_timer->stop();
    Q_EMIT levelRead(0.0f);
}
