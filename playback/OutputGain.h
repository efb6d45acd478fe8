#pragma once

// The gain handed to the engine: above 2.0 is 2.0, not above 0 (NaN too)
// is 0.
inline float clampOutputGain(float gain)
{
    if (gain > 2.0f)
        return 2.0f;
    if (!(gain > 0.0f))
        return 0.0f;
    return gain;
}
