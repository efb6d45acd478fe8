#pragma once

#include <QHash>
#include <QString>

#include <optional>

struct pa_client_info;
struct pa_sink_input_info;

// Which process plays each stream on a PulseAudio server. A stream made
// through libpulse carries its process in its own properties; PipeWire's
// pulse server gives a program that plays through PipeWire directly
// (pw-play, mpv) no such properties on the stream, only on its client. So
// the clients are read first, then each stream asks for its owner.
class PulseAudioStreamOwners {
public:
    struct Process {
        QString binary;  // the executable's name ("pacat", "pw-cat")
        quint32 pid = 0;
    };

    // One client of the server's client list.
    void addClient(const pa_client_info* info);
    // The stream's process from its own properties, else from its client's;
    // none when neither names a process.
    std::optional<Process> ownerOf(const pa_sink_input_info* info) const;

private:
    QHash<quint32, Process> m_clients;  // by the server's client index
};
