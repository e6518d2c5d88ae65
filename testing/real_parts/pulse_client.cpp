/*
 * Opens, watches and closes one client connection by turning its loop by hand. ConnectContext
 * comes first, then the caller creates and connects a stream, WaitUntilStreamReady follows, and
 * RunSlice with Gone serves the running phase. The library's state changes arrive while the loop
 * turns, so both waits go through RunUntil. A failed step leaves its objects in the client for
 * Close to free.
 */
#include "real_parts/pulse_client.h"

bool RunSlice(const PulseClient &client) {
    return TurnPulseLoop(client.loop, client.sliceMs) >= 0;
}

bool Gone(const PulseClient &client) {
    pa_context_state_t contextState = pa_context_get_state(client.context);
    if (contextState == PA_CONTEXT_FAILED || contextState == PA_CONTEXT_TERMINATED)
        return true;
    // No stream exists yet while the context connects, and that does not count as gone.
    if (!client.stream)
        return false;
    pa_stream_state_t streamState = pa_stream_get_state(client.stream);
    return streamState == PA_STREAM_FAILED || streamState == PA_STREAM_TERMINATED;
}

bool ConnectContext(PulseClient &client, const char *name,
                    std::chrono::steady_clock::time_point deadline,
                    const std::atomic<bool> &stopping) {
    client.context = pa_context_new(PulseLoopApi(client.loop), name);
    return client.context &&
           pa_context_connect(client.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0 &&
           RunUntil(client, deadline, stopping,
                    [&] {
                        // Gone ends the wait at once on a refusal instead of letting it run to the
                        // deadline; the check after the wait then tells refusal from success.
                        return pa_context_get_state(client.context) == PA_CONTEXT_READY ||
                               Gone(client);
                    }) &&
           !Gone(client);
}

bool WaitUntilStreamReady(const PulseClient &client, std::chrono::steady_clock::time_point deadline,
                          const std::atomic<bool> &stopping) {
    return RunUntil(client, deadline, stopping,
                    [&] {
                        // The wait also ends on failure, so the state is read again afterwards and
                        // only a ready stream gives true.
                        return pa_stream_get_state(client.stream) == PA_STREAM_READY ||
                               Gone(client);
                    }) &&
           pa_stream_get_state(client.stream) == PA_STREAM_READY;
}

void Close(PulseClient &client) {
    // The stream goes before its context, and the context before the loop whose API it was created
    // with.
    if (client.stream) {
        pa_stream_disconnect(client.stream);
        pa_stream_unref(client.stream);
        client.stream = nullptr;
    }
    if (client.context) {
        pa_context_disconnect(client.context);
        pa_context_unref(client.context);
        client.context = nullptr;
    }
    FreePulseLoop(client.loop);
    client.loop = nullptr;
}
