#pragma once

#include "playback/AudioOutputDevice.h"
#include "platform/PulseAudioOutput.h"

#include <QtGlobal>

class PlaybackRenderer;

// What the transport reads of the sound: the renderer's values as they were
// when the piece of output now being heard was rendered, where the output
// tells them (its queue runs ahead of the ear), else the renderer's own.
class HeardReadings {
public:
    // What each piece of output reports (see report()).
    enum Event { EndReports, LoopWraps, MixesBegun, Handovers, MixSounding, LoadGeneration, IncomingPosition };

    // loadGeneration counts the owner's loads and stops.
    HeardReadings(const AudioOutputDevice& device, const PlaybackRenderer& renderer, const quint64& loadGeneration);

    // The report of a piece just rendered (with the output locked).
    void report(PulseAudioOutput::PieceReport* report) const;
    // How many of the renderer's events (of rendered so far) have been
    // heard; never less than told before.
    quint64 count(Event event, quint64 rendered) const;
    // The source frame heard now; -1 where the rendered position is to be
    // told (nothing known, silence, another cue, a hand-over in the queue).
    qint64 frame() const;
    qint64 positionMs() const;
    float peakLevel() const;
    // A crossfade is rendered, or its hand-over to the incoming cue is not
    // heard yet.
    bool isCrossfading() const;
    // The incoming cue's frame heard while its mix sounds, else the rendered one.
    quint64 incomingPositionFrames() const;

private:
    const AudioOutputDevice& m_device;
    const PlaybackRenderer& m_renderer;
    const quint64& m_loadGeneration;
    // The most of each event told as heard.
    mutable quint64 m_counts[PulseAudioOutput::PieceReport::kValues] = {};
};
