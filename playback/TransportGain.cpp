#include "playback/TransportGain.h"

#include "playback/CueVolumeRamp.h"
#include "playback/OutputGain.h"
#include "playback/PauseFade.h"
#include "playback/PlaybackEngine.h"

#include <algorithm>
#include <cmath>

TransportGain::TransportGain(PlaybackEngine* engine, PauseFade* pauseFade, CueVolumeRamp* ramp,
                             const QPointer<Cue>& currentCue)
    : m_engine(engine)
    , m_pauseFade(pauseFade)
    , m_ramp(ramp)
    , m_currentCue(currentCue)
{
}

float TransportGain::lawGain(int cueVolume) const
{
    float gain = std::pow(float(m_mainVolume) / 100.0f, 1.5f);
    if (m_currentCue) {
        gain *= std::pow(float(cueVolume) / 100.0f, 1.5f);
        gain *= float(std::pow(10.0, m_lufsGainDb / 20.0));
    }
    return clampOutputGain(gain);
}

float TransportGain::fadeReference() const
{
    return m_currentCue ? lawGain(cueVolume()) : 0.0f;
}

void TransportGain::apply()
{
    // A pause fade goes on as one move of the output's gain: a change meanwhile
    // aims the rest of a fade-in at the new level; a fade-out still ends in
    // silence.
    if (m_pauseFade->isRunning()) {
        m_pauseFade->follow(fadeReference());
        return;
    }
    // A volume move under way goes on in the output to its end, whatever
    // else changed the gain meanwhile.
    if (m_currentCue && m_ramp->isActive())
        m_engine->rampVolume(lawGain(), m_ramp->msLeft() * qint64(m_engine->getSampleRate()) / 1000);
    else
        m_engine->setVolume(lawGain());
}

void TransportGain::setMainVolume(int volume)
{
    m_mainVolume = std::clamp(volume, 0, 100);
    apply();
}

void TransportGain::chooseFor(const Cue* cue)
{
    m_ramp->stop();
    m_cueVolume = cue->volumeChoose() != 0 ? cue->volumeB() : cue->volumeA();
}

void TransportGain::setCueVolume(int volume)
{
    if (!m_currentCue)
        return;
    m_ramp->stop();
    m_cueVolume = volume;
    apply();
}

int TransportGain::cueVolume() const
{
    return m_ramp->isActive() ? m_ramp->level() : m_cueVolume;
}

void TransportGain::rampCueVolume(int volume)
{
    if (!m_currentCue || (volume == m_cueVolume && !m_ramp->isActive()))
        return;
    m_ramp->start(cueVolume(), volume);
    m_cueVolume = volume;
    // A pause fade leads the gain until it ends, and then hands it on.
    if (!m_pauseFade->isRunning())
        apply();
}

void TransportGain::retargetCueVolume(int volume)
{
    if (!m_currentCue || (volume == m_cueVolume && !m_ramp->isActive()))
        return;
    m_ramp->retarget(cueVolume(), volume);
    m_cueVolume = volume;
    if (!m_pauseFade->isRunning())
        apply();
}

void TransportGain::stopCueVolumeRamp()
{
    if (!m_ramp->isActive())
        return;
    m_cueVolume = m_ramp->level();
    m_ramp->stop();
    // The output is a little ahead of the clock: a short move, not a step.
    if (m_currentCue && !m_pauseFade->isRunning())
        m_engine->rampVolume(lawGain(), qint64(m_engine->getSampleRate()) / 50);
}

void TransportGain::setCueVolumeRampMs(qint64 ms)
{
    m_ramp->setDurationMs(ms);
}

void TransportGain::endCueVolumeMove()
{
    m_ramp->stop();
}

void TransportGain::setLufsGain(double gainDb, bool cueSounding)
{
    const bool changed = gainDb != m_lufsGainDb;
    m_lufsGainDb = gainDb;
    // A loudness that arrives while its cue sounds (its measurement has just
    // landed) moves the level smoothly instead of jumping.
    if (changed && cueSounding) {
        // Not shorter than a volume move under way, which would step.
        const qint64 ms = std::max(kLufsRampMs, m_ramp->isActive() ? m_ramp->msLeft() : 0);
        m_engine->rampVolume(lawGain(), ms * qint64(m_engine->getSampleRate()) / 1000);
        return;
    }
    apply();
}
