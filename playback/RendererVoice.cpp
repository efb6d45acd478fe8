/*
 * Exchanges the four members of two voices. take swaps a voice into the next free fixed slot and
 * leaves it untouched once every slot is used.
 */
#include "playback/RendererVoice.h"

#include "model/Cue.h"
#include "audiofile/PcmBuffer.h"
#include "playback/CueSnapshot.h"

void RendererVoice::swap(RendererVoice& other) noexcept
{
    cue.swap(other.cue);
    path.swap(other.path);
    pcm.swap(other.pcm);
    snapshot.swap(other.snapshot);
}

void RetiredVoices::take(RendererVoice& voice)
{
    Q_ASSERT(used < kSlots);
    if (used < kSlots)
        voices[used++].swap(voice);
}
