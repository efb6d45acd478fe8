/*
 * Gathers capture sources and playing programs over one context driven by a private mainloop with
 * a one-shot timer. Once the context is ready, query asks for the source and client lists
 * together; the client list's end then requests the sink-input list, whose entries are mapped to
 * processes through the owners filled from the clients. listsPending goes up for each request
 * issued and down at each list's end, and the loop stops when it returns to zero, when the timer
 * fires or when the context fails. Unless it reached zero, the whole result is emptied.
 */
#include "platform/PulseAudioSources.h"

#include "platform/PulseAudioStreamOwners.h"

#include <pulse/pulseaudio.h>

namespace {

struct Query {
    RecordingSourceList result;
    PulseAudioStreamOwners owners;
    quint32 excludedPid = 0;
    int listsPending = 0;
    bool timedOut = false;
};

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* user);

// The streams are asked for once every client is known: a stream may name
// its process only through its client.
void onClient(pa_context* context, const pa_client_info* info, int eol, void* user)
{
    auto* q = static_cast<Query*>(user);
    if (eol == 0) {
        q->owners.addClient(info);
        return;
    }
    if (eol > 0) {
        if (pa_operation* op = pa_context_get_sink_input_info_list(context, &onSinkInput, q)) {
            // The stream list is counted before this list's own end is subtracted below, so the
            // net change is zero and query keeps waiting for the streams.
            ++q->listsPending;
            pa_operation_unref(op);
        }
    }
    --q->listsPending;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* user)
{
    auto* q = static_cast<Query*>(user);
    if (eol != 0) {
        --q->listsPending;
        return;
    }
    // A monitor records an output, which "all" and the applications cover.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    QString name = info->description ? QString::fromUtf8(info->description) : QString();
    if (name.isEmpty() && info->name)
        name = QString::fromUtf8(info->name);
    if (!name.isEmpty())
        q->result.captureDevices.append(name);
}

void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* user)
{
    auto* q = static_cast<Query*>(user);
    if (eol != 0) {
        --q->listsPending;
        return;
    }
    const auto owner = q->owners.ownerOf(info);
    // Streams with no known owner, this program's own streams, and owners without an executable
    // name are left out.
    if (!owner || owner->pid == q->excludedPid || owner->binary.isEmpty())
        return;
    // One entry per process: two programs of one name are two sources.
    for (const AudioSessionProcess& known : q->result.applications) {
        if (known.pid == owner->pid)
            return;
    }
    q->result.applications.append({owner->binary, owner->pid});
}

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user)
{
    static_cast<Query*>(user)->timedOut = true;
}

}  // namespace

namespace PulseAudioSources {

RecordingSourceList query(quint32 excludedPid, int timeoutMs)
{
    Query q;
    q.excludedPid = excludedPid;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return q.result;
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    pa_context* context = pa_context_new(api, "Corvelle sources");
    struct timeval deadline;
    pa_gettimeofday(&deadline);
    // An absolute deadline: now plus timeoutMs in microseconds, e.g. 2000 ms adds 2,000,000 µs.
    pa_timeval_add(&deadline, pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(api, &deadline, &onTimeout, &q);

    bool listed = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        bool asked = false;
        while (!q.timedOut) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                break;
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                q.result.serverReachable = true;
                // Both lists are requested at once; a request that returns null is not counted, so
                // it cannot keep the loop waiting.
                for (pa_operation* op : {pa_context_get_source_info_list(context, &onSource, &q),
                                         pa_context_get_client_info_list(context, &onClient, &q)}) {
                    if (op) {
                        ++q.listsPending;
                        pa_operation_unref(op);
                    }
                }
            }
            if (asked && q.listsPending == 0) {
                listed = true;
                break;
            }
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (!listed) {
        // An unfinished answer is no answer: no half lists.
        q.result.captureDevices.clear();
        q.result.applications.clear();
        // Also reset, so a timeout after the context became ready still reports the server as
        // unreachable.
        q.result.serverReachable = false;
    }
    if (timer)
        api->time_free(timer);
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return q.result;
}

}  // namespace PulseAudioSources
