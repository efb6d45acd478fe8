#pragma once

// The crossfade as the settings window sets it in the player: the curve as
// soon as it is chosen, all three on OK. The player implements it and the
// window is handed one from above, so settings/ needs nothing of playback/.
class CrossfadeControl {
public:
    virtual void setCrossfadeEnabled(bool enabled) = 0;
    virtual void setCrossfadeDuration(int seconds) = 0;
    // 0 equal power, 1 linear, 2 smooth step (CrossfadeCurve as its int)
    virtual void setCrossfadeCurve(int curve) = 0;

protected:
    ~CrossfadeControl() = default;
};
