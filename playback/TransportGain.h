#pragma once

#include <QPointer>
#include <QtGlobal>

#include "model/Cue.h"  // QPointer<Cue> needs the whole type

class CueVolumeRamp;
class PauseFade;
class PlaybackEngine;

// The output gain the transport hands the engine, and what it is made of:
// the main volume, the current cue's volume (with its timed move between
// volumes A and B) and the cue's loudness gain, by the volume law
//   (main/100)^1.5 x (cue/100)^1.5 x 10^(dB/20), clamped to 0..2.
// Without a current cue only the main volume counts.
//
// It exists so that every change of one of these reaches the output the same
// way: through a pause fade under way (which leads the gain until it ends),
// as a move where the cue volume moves, else as a step. The transport owns it
// and tells it which cue is current.
class TransportGain {
public:
    // The output moves a loudness gain that changes while its cue sounds
    // over this long.
    static constexpr qint64 kLufsRampMs = 500;

    TransportGain(PlaybackEngine* engine, PauseFade* pauseFade, CueVolumeRamp* ramp, const QPointer<Cue>& currentCue);

    // The law's gain at the cue volume in force now (on its way while it
    // moves), or at a given one.
    float lawGain() const { return lawGain(m_cueVolume); }
    float lawGain(int cueVolume) const;
    // What a pause fades from, or a resume back to: the level heard, also
    // halfway through a volume move; 0 without a current cue.
    float fadeReference() const;
    // Hands the law's gain to the output.
    void apply();

    void setMainVolume(int volume);
    // A cue that starts plays at the volume it has chosen (A or B); a move
    // of the previous cue's volume ends with it.
    void chooseFor(const Cue* cue);
    void setCueVolume(int volume);
    int cueVolume() const;
    void rampCueVolume(int volume);
    void retargetCueVolume(int volume);
    void stopCueVolumeRamp();
    void setCueVolumeRampMs(qint64 ms);
    // The transport drops its cue: a move of its volume ends.
    void endCueVolumeMove();

    double lufsGain() const { return m_lufsGainDb; }
    // Kept only: the cue it belongs to has not taken over yet.
    void keepLufsGain(double gainDb) { m_lufsGainDb = gainDb; }
    // cueSounding: the current cue is heard now, so that a change moves the
    // level smoothly instead of stepping; otherwise the gain is simply in
    // place before the cue's first block.
    void setLufsGain(double gainDb, bool cueSounding);

private:
    PlaybackEngine* m_engine;
    PauseFade* m_pauseFade;
    CueVolumeRamp* m_ramp;
    const QPointer<Cue>& m_currentCue;
    int m_mainVolume = 80;
    int m_cueVolume = 50;  // where a move of it heads
    double m_lufsGainDb = 0.0;
};
