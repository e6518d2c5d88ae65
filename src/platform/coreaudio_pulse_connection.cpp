#include "platform/coreaudio_pulse_connection.h"

#include "platform/coreaudio_pulse_loop.h"
#include "platform/coreaudio_pulse_wait.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// More rounds than a few poll intervals of data can need; bounds the time spent in one pump when
// the server sends without pause.
constexpr int kMaxPumpRounds = 64;

void CloseConnection(PulseConnection *connection) {
    if (connection->context) {
        pa_context_disconnect(connection->context);
        pa_context_unref(connection->context);
    }
    FreePulseLoop(connection->loop);
    delete connection;
}

// Without shared memory: the little these connections carry (a capture stream's few hundred
// kilobytes a second, or queries) gains nothing from it, while each connection that uses it maps
// a large pool of its own and one of the server's, and unmapping them is what made a stop slow
// (several milliseconds per run on a virtual machine with two connections to close).
pa_context *NewContext(pa_mainloop_api *api, const char *clientName) {
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
    pa_context *context = pa_context_new_with_proplist(api, clientName, properties);
    pa_proplist_free(properties);
    return context;
}

struct SinkQuery {
    PulseSinkFacts *facts;
    const char *requiredName; // nullptr: any
    bool found = false;
    bool outOfMemory = false;
};

void OnSinkInfo(pa_context *, const pa_sink_info *info, int endOfList, void *userdata) {
    auto *query = static_cast<SinkQuery *>(userdata);
    if (endOfList != 0 || !info || query->found)
        return;
    if (query->requiredName && std::strcmp(query->requiredName, info->name) != 0)
        return;
    PulseSinkFacts *facts = query->facts;
    facts->index = info->index;
    facts->name = CopyPulseName(info->name);
    facts->monitorSource = CopyPulseName(info->monitor_source_name);
    facts->spec = info->sample_spec;
    facts->channelMap = info->channel_map;
    query->outOfMemory = !facts->name || !facts->monitorSource;
    query->found = true;
}

PulseLookup FinishSinkQuery(PulseConnection *connection, pa_operation *operation,
                            const SinkQuery &query) {
    bool answered = AwaitPulseOperation(connection, operation);
    if (!answered || !PulseConnectionAlive(connection)) {
        *query.facts = PulseSinkFacts{};
        return PulseLookup::ServerGone;
    }
    if (!query.found || query.outOfMemory) {
        *query.facts = PulseSinkFacts{};
        return PulseLookup::Missing;
    }
    return PulseLookup::Found;
}

void OnServerInfo(pa_context *, const pa_server_info *info, void *userdata) {
    auto *defaultSink = static_cast<PulseName *>(userdata);
    if (info && info->default_sink_name && info->default_sink_name[0] != '\0')
        *defaultSink = CopyPulseName(info->default_sink_name);
}

// While a packet is held the loop must not turn: a wait then only looks at what has already
// happened, as one whose deadline has passed.
PulseDeadline DeadlineOf(const PulseConnection *connection, int timeoutMs) {
    const auto now = std::chrono::steady_clock::now();
    return connection->pumpBlocked ? now : now + std::chrono::milliseconds(timeoutMs);
}

} // namespace

PulseName CopyPulseName(const char *name) {
    return PulseName(name ? strdup(name) : nullptr);
}

PulseConnection *OpenPulseConnection() {
    auto *connection = new (std::nothrow) PulseConnection;
    if (!connection)
        return nullptr;
    connection->loop = NewPulseLoop();
    if (connection->loop)
        connection->context = NewContext(PulseLoopApi(connection->loop), kPulseClientName);
    if (!connection->context ||
        pa_context_connect(connection->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        CloseConnection(connection);
        return nullptr;
    }
    // Nobody else knows the connection yet: no need for its mutex.
    bool ready = AwaitPulse(connection, [connection] {
        return pa_context_get_state(connection->context) == PA_CONTEXT_READY;
    });
    if (!ready) {
        CloseConnection(connection);
        return nullptr;
    }
    return connection;
}

void AddRefPulseConnection(PulseConnection *connection) {
    connection->references.Add();
}

void ReleasePulseConnection(PulseConnection *connection) {
    if (connection && connection->references.Drop() == 0)
        CloseConnection(connection);
}

void PumpPulseConnection(PulseConnection *connection) {
    if (connection->pumpBlocked)
        return;
    for (int round = 0; round < kMaxPumpRounds; ++round) {
        // Done once nothing was ready and nothing waits: one poll of the socket when idle.
        const int dispatched = TurnPulseLoop(connection->loop, 0);
        if (dispatched < 0 || (dispatched == 0 && !PulseLoopHasDeferred(connection->loop)))
            break;
    }
}

bool PulseConnectionAlive(PulseConnection *connection) {
    PumpPulseConnection(connection);
    return pa_context_get_state(connection->context) == PA_CONTEXT_READY;
}

bool AwaitPulseDeadline(PulseConnection *connection, bool (*done)(void *), void *state,
                        int timeoutMs) {
    return TurnPulseLoopUntil(connection->loop, connection->context,
                              DeadlineOf(connection, timeoutMs), done, state);
}

bool AwaitPulseOperation(PulseConnection *connection, pa_operation *operation) {
    return AwaitPulseLoopOperation(connection->loop, connection->context, operation,
                                   DeadlineOf(connection, kPulseAnswerTimeoutMs));
}

PulseLookup LookUpDefaultSink(PulseConnection *connection, PulseSinkFacts *facts) {
    if (!PulseConnectionAlive(connection))
        return PulseLookup::ServerGone;
    PulseName defaultSink;
    pa_operation *serverInfo =
        pa_context_get_server_info(connection->context, OnServerInfo, &defaultSink);
    if (!AwaitPulseOperation(connection, serverInfo) || !PulseConnectionAlive(connection))
        return PulseLookup::ServerGone;
    if (!defaultSink)
        return PulseLookup::Missing;
    SinkQuery query{facts, defaultSink.get()};
    pa_operation *sinkInfo = pa_context_get_sink_info_by_name(
        connection->context, defaultSink.get(), OnSinkInfo, &query);
    return FinishSinkQuery(connection, sinkInfo, query);
}

PulseLookup LookUpSink(PulseConnection *connection, uint32_t index, const char *name,
                       PulseSinkFacts *facts) {
    if (!PulseConnectionAlive(connection))
        return PulseLookup::ServerGone;
    SinkQuery query{facts, name};
    pa_operation *sinkInfo =
        pa_context_get_sink_info_by_index(connection->context, index, OnSinkInfo, &query);
    return FinishSinkQuery(connection, sinkInfo, query);
}
