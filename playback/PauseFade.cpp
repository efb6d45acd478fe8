#include "playback/PauseFade.h"

#include "model/Cue.h"  // the engine keeps guarded pointers to cues
#include "playback/OutputGain.h"
#include "playback/PlaybackEngine.h"

#include <QTimer>

#include <algorithm>

namespace {

// Where a fade-out's move ends, held until it pauses: nothing is played at
// no gain before the pause, where it would never be heard.
float lastFadeStepGain(float startGain, int steps)
{
    return clampOutputGain(startGain / float(std::max(steps, 1)));
}

}  // namespace

PauseFade::PauseFade(PlaybackEngine* engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{
    m_timer = new QTimer(this);
    m_timer->setInterval(kStepMs);
}

bool PauseFade::applies() const
{
    return m_enabled && m_durationMs > 0 && (!m_showModeOnly || m_showMode) && !m_timer->isActive();
}

bool PauseFade::isRunning() const
{
    return m_timer->isActive();
}

int PauseFade::steps() const
{
    return m_durationMs >= kStepMs ? m_durationMs / kStepMs : 1;
}

qint64 PauseFade::frames(int steps) const
{
    return qint64(steps) * kStepMs * qint64(m_engine->getSampleRate()) / 1000;
}

void PauseFade::fadeToPause(float startGain)
{
    m_startGain = startGain;
    m_stepsLeft = steps();
    m_steps = m_stepsLeft;
    m_clock.start();
    m_direction = Direction::ToPause;
    m_timer->start();
    // The output moves the gain down in one move to the last step's, and
    // where that step ends holds the cue silent itself: the pause that
    // follows only records it, however late the window's thread comes. The
    // steps only count it out.
    m_engine->fadeToPause(lastFadeStepGain(m_startGain, m_steps), frames(m_stepsLeft - 1), frames(m_stepsLeft));
}

float PauseFade::resumeStartGain(float targetGain) const
{
    return clampOutputGain(targetGain / float(steps()));
}

void PauseFade::fadeFromPause(float targetGain)
{
    m_targetGain = targetGain;
    m_stepsLeft = steps() - 1;
    m_steps = m_stepsLeft;
    m_clock.start();
    m_direction = Direction::FromPause;
    m_timer->start();
    m_engine->rampVolume(clampOutputGain(m_targetGain), frames(m_stepsLeft));
}

void PauseFade::follow(float targetGain)
{
    if (m_direction == Direction::ToPause) {
        // By the clock: a change that comes after the fade's end (the thread
        // was busy) leaves the output holding the cue silent.
        const int left = int(std::min<qint64>(m_stepsLeft, m_steps - m_clock.elapsed() / kStepMs));
        if (left > 0)
            m_engine->fadeToPause(lastFadeStepGain(m_startGain, m_steps), frames(left - 1), frames(left));
        return;
    }
    m_targetGain = targetGain;
    m_engine->rampVolume(clampOutputGain(m_targetGain), frames(m_stepsLeft));
}

void PauseFade::cancel()
{
    m_timer->stop();
    m_stepsLeft = 0;
}

bool PauseFade::step()
{
    if (m_stepsLeft > 0) {
        const int done = int(std::min<qint64>(m_clock.elapsed() / kStepMs, m_steps));
        const int left = m_stepsLeft = std::min(m_stepsLeft - 1, m_steps - done);
        if (m_direction == Direction::ToPause && left == 0) {
            // Where the fade reaches no gain it pauses: what the engine
            // plays at no gain is never heard, and resume goes on from the
            // last frame that was.
            m_timer->stop();
            return true;
        }
        return false;  // the output moves the gain itself
    }
    m_timer->stop();
    return true;
}
