/*
 * Answers the namespace's questions, each through its own Query: a private mainloop and context
 * that runUntil pumps until a condition holds or the answer timeout passes. listSinks waits for a
 * ready context, asks for the sink list, and collects descriptions and names side by side in
 * SinkList, so an index into one list is valid in the other. serverListening only connects, and
 * also accepts a server that has taken the connection without finishing the handshake.
 */
#include "platform/PulseAudioSinks.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace {

constexpr pa_usec_t kAnswerTimeoutUs = 2 * PA_USEC_PER_SEC;

// A short-lived connection for questions to the server.
struct Query {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = nullptr;

    // Until the server is ready, or, with untilTaken, until it has taken
    // the connection (the server's first answer is not waited for).
    bool connect(bool untilTaken = false)
    {
        context = pa_context_new(pa_mainloop_get_api(loop), "Corvelle");
        if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        const auto settled = [this, untilTaken] {
            const pa_context_state_t state = pa_context_get_state(context);
            if (untilTaken && state != PA_CONTEXT_UNCONNECTED && state != PA_CONTEXT_CONNECTING)
                return true;
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        // False here means the deadline passed or the loop failed; a refused connection settles
        // into a bad state and is judged on the next line.
        if (!runUntil(settled))
            return false;
        const pa_context_state_t state = pa_context_get_state(context);
        // With untilTaken, any good state counts, such as authorizing or setting the name, not
        // only ready.
        return untilTaken ? PA_CONTEXT_IS_GOOD(state) : state == PA_CONTEXT_READY;
    }
    template <typename Done>
    bool runUntil(Done&& done)
    {
        const pa_usec_t deadline = pa_rtclock_now() + kAnswerTimeoutUs;
        while (!done()) {
            // The 50 ms (50000 µs) prepare timeout caps each poll, so a silent server cannot hold
            // the loop past the deadline by more than about that.
            if (pa_rtclock_now() > deadline || pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0
                || pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }
    ~Query()
    {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_mainloop_free(loop);
    }
};

struct SinkList {
    QStringList descriptions;
    QStringList names;
    bool done = false;
};

void collectSink(pa_context*, const pa_sink_info* info, int eol, void* userData)
{
    auto* list = static_cast<SinkList*>(userData);
    // End of list, either normal (positive) or on error (negative); both set done, so the wait in
    // listSinks ends either way.
    if (eol != 0) {
        list->done = true;
        return;
    }
    // A sink without a description is skipped, and its name is skipped with it, keeping both lists
    // the same length.
    if (info && info->description && *info->description) {
        list->descriptions.append(QString::fromUtf8(info->description));
        list->names.append(QString::fromUtf8(info->name));
    }
}

bool listSinks(SinkList& list)
{
    Query query;
    if (!query.connect())
        return false;
    pa_operation* op = pa_context_get_sink_info_list(query.context, &collectSink, &list);
    if (!op)
        return false;
    const bool ok = query.runUntil([&] { return list.done; });
    pa_operation_unref(op);
    return ok;
}

}  // namespace

namespace PulseAudioSinks {

bool serverListening()
{
    Query query;
    return query.connect(true);
}

QStringList descriptions(bool* ok)
{
    SinkList list;
    const bool listed = listSinks(list);
    if (ok)
        *ok = listed;
    return listed ? list.descriptions : QStringList();
}

QString nameOf(const QString& description)
{
    SinkList list;
    if (!listSinks(list))
        return {};
    // The first match wins, so with two sinks of one description the earlier one's name is
    // returned.
    const qsizetype index = list.descriptions.indexOf(description);
    return index >= 0 ? list.names.at(index) : QString();
}

}  // namespace PulseAudioSinks
