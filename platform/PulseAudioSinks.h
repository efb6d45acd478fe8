#pragma once

#include <QString>
#include <QStringList>

// Questions to the PulseAudio server (also PipeWire's pulse server) about
// where sound can go, each in a short connection of its own. Each blocks
// until the server answers (at most 2 s), so a caller on the GUI thread asks
// only where that wait is acceptable. None of them starts a sound server.
namespace PulseAudioSinks {

// Whether a server takes connections: one that answers, or one that hangs
// (it takes the connection and says nothing). False where none runs.
bool serverListening();

// Descriptions of the server's sinks (the names an operator sees), in the
// server's order; *ok is false when the server could not be asked.
QStringList descriptions(bool* ok);

// The server's name of the sink with that description; empty when there is
// none or the server could not be asked.
QString nameOf(const QString& description);

}  // namespace PulseAudioSinks
