#include "playback/HeardReadings.h"

#include "audiofile/PcmBuffer.h"
#include "playback/PlaybackRenderer.h"

#include <algorithm>

HeardReadings::HeardReadings(const AudioOutputDevice& device, const PlaybackRenderer& renderer,
                             const quint64& loadGeneration)
    : m_device(device)
    , m_renderer(renderer)
    , m_loadGeneration(loadGeneration)
{
}

void HeardReadings::report(PulseAudioOutput::PieceReport* report) const
{
    report->values[EndReports] = m_renderer.endReports();
    report->values[LoopWraps] = m_renderer.loopWraps();
    report->values[MixesBegun] = m_renderer.mixesBegun();
    report->values[Handovers] = m_renderer.handovers();
    report->values[MixSounding] = m_renderer.isMixSounding() ? 1 : 0;
    report->values[LoadGeneration] = m_loadGeneration;
    report->values[IncomingPosition] = m_renderer.incomingPositionFrames();
}

quint64 HeardReadings::count(Event event, quint64 rendered) const
{
    PulseAudioOutput::HeardPiece piece;
    const quint64 heard = m_device.heardPiece(&piece) ? std::min(piece.report.values[event], rendered) : rendered;
    m_counts[event] = std::max(m_counts[event], heard);
    return m_counts[event];
}

qint64 HeardReadings::frame() const
{
    if (!m_renderer.isPlaying())
        return -1;
    PulseAudioOutput::HeardPiece piece;
    if (!m_device.heardPiece(&piece) || !piece.content || piece.position < 0)
        return -1;
    const quint64* report = piece.report.values;
    // A piece of another cue, or one before a crossfade that has handed
    // over since: the cue the transport follows is the rendered one. (In a
    // mix, the outgoing cue's frame, as rendering counts it.)
    if (report[LoadGeneration] != m_loadGeneration || report[Handovers] != m_renderer.handovers())
        return -1;
    return piece.position;
}

qint64 HeardReadings::positionMs() const
{
    const qint64 heard = frame();
    return heard >= 0 ? PcmBuffer::framesToMs(heard) : m_renderer.positionMs();
}

float HeardReadings::peakLevel() const
{
    PulseAudioOutput::HeardPiece piece;
    if (m_renderer.isPlaying() && m_device.heardPiece(&piece))
        return piece.peak;
    return m_renderer.peakLevel();
}

bool HeardReadings::isCrossfading() const
{
    if (m_renderer.isCrossfading())
        return true;
    const quint64 handovers = m_renderer.handovers();
    return m_renderer.handedOverToIncoming() && count(Handovers, handovers) < handovers;
}

quint64 HeardReadings::incomingPositionFrames() const
{
    PulseAudioOutput::HeardPiece piece;
    if (m_device.heardPiece(&piece) && piece.report.values[MixSounding] != 0
        && piece.report.values[LoadGeneration] == m_loadGeneration)
        return piece.report.values[IncomingPosition];
    // The mix is not heard yet (it comes in from its start), or nothing is
    // known of what is heard.
    return m_renderer.isCrossfading() ? m_renderer.incomingPositionFrames() : m_renderer.positionFrames();
}
