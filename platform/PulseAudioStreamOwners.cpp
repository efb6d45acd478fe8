/*
 * Finds a stream's process in PulseAudio property lists; processIn requires a nonzero numeric
 * process id. Clients are stored by index, and ownerOf prefers the stream's own properties when
 * they include a binary, otherwise the client's entry.
 */
#include "platform/PulseAudioStreamOwners.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>

namespace {

std::optional<PulseAudioStreamOwners::Process> processIn(const pa_proplist* properties)
{
    if (!properties)
        return std::nullopt;
    const char* binary = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_BINARY);
    const char* pidText = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pidText)
        return std::nullopt;
    bool ok = false;
    const quint32 pid = QByteArray(pidText).toUInt(&ok);
    if (!ok || pid == 0)
        return std::nullopt;
    PulseAudioStreamOwners::Process process;
    process.pid = pid;
    process.binary = binary ? QString::fromUtf8(binary) : QString();
    return process;
}

}  // namespace

void PulseAudioStreamOwners::addClient(const pa_client_info* info)
{
    if (!info)
        return;
    if (const auto process = processIn(info->proplist))
        m_clients.insert(info->index, *process);
}

std::optional<PulseAudioStreamOwners::Process> PulseAudioStreamOwners::ownerOf(const pa_sink_input_info* info) const
{
    if (!info)
        return std::nullopt;
    std::optional<Process> own = processIn(info->proplist);
    if (own && !own->binary.isEmpty())
        return own;
    const auto client = m_clients.constFind(info->client);
    // A client naming another pid is ignored, e.g. a stream with pid 10 and no binary, whose
    // client names pid 12, yields pid 10 with an empty binary.
    if (client != m_clients.constEnd() && (!own || client->pid == own->pid))
        return *client;
    return own;
}
