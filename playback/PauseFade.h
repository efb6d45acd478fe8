#pragma once

#include <QElapsedTimer>
#include <QObject>

class PlaybackEngine;
class QTimer;

// The fade of a pause and of the resume after it: the output moves the gain
// in one move, down to the last step's gain, at whose end it holds the cue
// silent itself (the transport's pause then only records it), or up from
// the first step's; the fade's 10 ms steps only count it out, by its clock
// rather than by ticks.
//
// Its state is its direction: None, ToPause (ends in the pause), FromPause
// (a resume fading in). The transport owns it and steps it on each tick of
// its timer.
class PauseFade : public QObject {
    Q_OBJECT

public:
    enum class Direction { None, ToPause, FromPause };
    static constexpr int kStepMs = 10;

    PauseFade(PlaybackEngine* engine, QObject* parent);

    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setDurationMs(int ms) { m_durationMs = ms; }
    void setShowModeOnly(bool showModeOnly) { m_showModeOnly = showModeOnly; }
    void setShowMode(bool showMode) { m_showMode = showMode; }

    // The settings ask for a fade, and none runs (a second press acts at once).
    bool applies() const;
    bool isRunning() const;
    Direction direction() const { return isRunning() ? m_direction : Direction::None; }
    // Its ticks; the transport steps the fade on each.
    QTimer* timer() const { return m_timer; }

    // From startGain down to the last step's gain, held silent at its end.
    void fadeToPause(float startGain);
    // The gain a resume starts at: the first step's, not 0 (what plays at no
    // gain at all would be lost to the listener).
    float resumeStartGain(float targetGain) const;
    // After that start: up to targetGain over the remaining steps.
    void fadeFromPause(float targetGain);
    // The level changed meanwhile: the rest of a fade-in aims at the new
    // targetGain; a fade-out still ends in silence.
    void follow(float targetGain);
    void cancel();
    // Counts the steps the clock has run; true when the fade has ended
    // (the timer is stopped), false while it goes on.
    bool step();

private:
    int steps() const;
    // The output frames of that many steps.
    qint64 frames(int steps) const;

    PlaybackEngine* m_engine = nullptr;
    QTimer* m_timer = nullptr;
    int m_durationMs = 1000;
    bool m_enabled = true;
    bool m_showModeOnly = false;
    bool m_showMode = false;

    Direction m_direction = Direction::None;
    float m_startGain = 0.0f;
    float m_targetGain = 0.0f;
    int m_stepsLeft = 0;
    int m_steps = 0;
    QElapsedTimer m_clock;
};
