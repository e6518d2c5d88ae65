/*
 * Asks a PulseAudio or PipeWire server about itself over one private connection, turning the
 * library's callbacks into blocking calls. ReadSoundServer comes first: it builds the loop and
 * context, waits until the context is ready, asks for the server's facts and its default sink's,
 * and hands the open connection to the caller. The later questions reuse that connection, and
 * CloseDoctorServer ends it. Each question passes a callback that fills a local struct, then waits
 * in Await, which turns the loop. The deadline is a point in time, so the waits given the same one
 * share it instead of each starting afresh.
 */
#include "doctor_pulse.h"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "platform/coreaudio_pulse_loop.h"
#include "platform/coreaudio_pulse_wait.h"

// Owns both the loop and the context built on its API, so the loop has to outlive the context.
// Either pointer can still be null while ReadSoundServer is setting up.
struct DoctorServer {
    PulseLoop *loop = nullptr;
    pa_context *context = nullptr;
};

namespace {

// The trailing space belongs to the mark: the version starts right where the mark ends.
constexpr char kPipeWireMark[] = "on PipeWire ";

// Runs the loop until the operation is done; false on the deadline or a lost connection.
bool Await(DoctorServer *server, pa_operation *operation, DoctorDeadline deadline) {
    return AwaitPulseLoopOperation(server->loop, server->context, operation, deadline);
}

// The library gives null for names it doesn't have, and a std::string must not be built from null.
std::string TextOr(const char *text) {
    return text ? text : "";
}

// Without PULSE_SERVER the library tries the user's own socket before the system's, and names
// only the last it tried.
std::string WhereLooked(pa_context *context) {
    const std::string last = TextOr(pa_context_get_server(context));
    if (std::getenv("PULSE_SERVER"))
        return last;
    // PULSE_RUNTIME_PATH names the socket's folder itself, while XDG_RUNTIME_DIR needs "/pulse"
    // added, so the first wins when both are set.
    std::string runtime;
    if (const char *path = std::getenv("PULSE_RUNTIME_PATH"))
        runtime = path;
    else if (const char *path = std::getenv("XDG_RUNTIME_DIR"))
        runtime = std::string(path) + "/pulse";
    // When the last address already lies in the user's folder there is no second place to name.
    // Otherwise both are told: with XDG_RUNTIME_DIR=/run/user/1000 and a last try of
    // /var/run/pulse/native, the text is "/run/user/1000/pulse/native or /var/run/pulse/native".
    if (runtime.empty() || last.find(runtime) != std::string::npos)
        return last;
    return runtime + "/native" + (last.empty() ? "" : " or " + last);
}

// PipeWire's PulseAudio server calls itself "PulseAudio (on PipeWire 0.3.65)" and answers with
// the protocol's version; its own version is the one in its name.
void NoteServer(SoundServerFacts &facts, const pa_server_info &info) {
    const std::string name = TextOr(info.server_name);
    const size_t mark = name.find(kPipeWireMark);
    facts.pipeWire = mark != std::string::npos;
    if (facts.pipeWire) {
        const size_t from = mark + std::strlen(kPipeWireMark);
        // For "PulseAudio (on PipeWire 0.3.65)" the mark is at 12 and 12 long, so from is 24, the
        // bracket is at 30 and six characters are taken. Without a closing bracket the count
        // becomes huge and substr stops at the end of the name.
        facts.version = name.substr(from, name.find(')', from) - from);
    } else {
        facts.version = TextOr(info.server_version);
    }
    facts.defaultOutput = TextOr(info.default_sink_name);
}

// Asks the server about itself, into facts; false when no answer came by the deadline.
bool AskServerInfo(DoctorServer *server, SoundServerFacts &facts, DoctorDeadline deadline) {
    struct Answer {
        SoundServerFacts *facts;
        bool came = false;
    } answer{&facts};
    return Await(server,
                 pa_context_get_server_info(
                     server->context,
                     [](pa_context *, const pa_server_info *info, void *userdata) {
                         auto *answer = static_cast<Answer *>(userdata);
                         if (info)
                             NoteServer(*answer->facts, *info);
                         // A null info is the library's way of reporting failure: the operation
                         // then finishes, yet nothing was learned. Hence the result needs both the
                         // finished wait and this flag, which is read after the wait.
                         answer->came = info != nullptr;
                     },
                     &answer),
                 deadline) &&
           answer.came;
}

OutputState StateOf(pa_sink_state_t state) {
    switch (state) {
    case PA_SINK_RUNNING:
        return OutputState::kRunning;
    case PA_SINK_IDLE:
        return OutputState::kIdle;
    case PA_SINK_SUSPENDED:
        return OutputState::kSuspended;
    // Takes in the library's invalid state and states a newer server might add.
    default:
        return OutputState::kUnknown;
    }
}

struct SinkAnswer {
    SoundServerFacts *facts;
    bool found = false;
};

// The library calls this once per sink and then once more with endOfList set and no info, positive
// at the end and negative on an error. A sink that doesn't exist therefore leaves found false
// although the operation itself completes.
void OnSinkInfo(pa_context *, const pa_sink_info *info, int endOfList, void *userdata) {
    auto *answer = static_cast<SinkAnswer *>(userdata);
    if (endOfList != 0 || !info || answer->found)
        return;
    answer->found = true;
    SoundServerFacts &facts = *answer->facts;
    facts.outputRate = info->sample_spec.rate;
    facts.outputChannels = info->sample_spec.channels;
    facts.outputSampleFormat = TextOr(pa_sample_format_to_string(info->sample_spec.format));
    facts.outputState = StateOf(info->state);
}

// Needs facts.defaultOutput filled by NoteServer beforehand, as the sink is looked up by that
// name.
bool ReadDefaultSink(DoctorServer *server, SoundServerFacts &facts, DoctorDeadline deadline) {
    SinkAnswer answer{&facts};
    return Await(server,
                 pa_context_get_sink_info_by_name(server->context, facts.defaultOutput.c_str(),
                                                  OnSinkInfo, &answer),
                 deadline) &&
           answer.found;
}

// Without shared memory, as the platform's connections: questions carry little.
pa_context *NewContext(PulseLoop *loop) {
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_CONTEXT_FORCE_DISABLE_SHM, "yes");
    pa_context *context =
        pa_context_new_with_proplist(PulseLoopApi(loop), "thrumlet-doctor", properties);
    // The context keeps its own copy of the properties, so the list can go at once.
    pa_proplist_free(properties);
    return context;
}

} // namespace

SoundServerFacts ReadSoundServer(DoctorDeadline deadline, DoctorServer **opened) {
    SoundServerFacts facts;
    *opened = nullptr;
    auto *server = new (std::nothrow) DoctorServer;
    if (!server)
        return facts;
    server->loop = NewPulseLoop();
    server->context = server->loop ? NewContext(server->loop) : nullptr;
    if (!server->context ||
        pa_context_connect(server->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The address has to be read before CloseDoctorServer releases the context. With no
        // context there is nothing to ask and the address stays as it was.
        if (server->context)
            facts.address = WhereLooked(server->context);
        CloseDoctorServer(server);
        return facts;
    }
    const bool ready = TurnPulseLoopUntil(server->loop, server->context, deadline, [server] {
        return pa_context_get_state(server->context) == PA_CONTEXT_READY;
    });
    facts.address =
        ready ? TextOr(pa_context_get_server(server->context)) : WhereLooked(server->context);
    if (!ready) {
        // Tells a refusal from a wait that ran out: a failed or terminated context means no server
        // was reached, while one still connecting or authorizing at the deadline counts as silent.
        // The state must be read before the context is closed.
        const pa_context_state_t state = pa_context_get_state(server->context);
        facts.reach = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED
                          ? ServerReach::kNone
                          : ServerReach::kSilent;
        CloseDoctorServer(server);
        return facts;
    }

    // A connection that becomes ready is not yet proof of a working server, so it counts as
    // answered only after a real reply. Without one, the caller gets no connection.
    if (!AskServerInfo(server, facts, deadline)) {
        facts.reach = ServerReach::kSilent;
        CloseDoctorServer(server);
        return facts;
    }
    facts.reach = ServerReach::kAnswered;
    if (!facts.defaultOutput.empty() && !ReadDefaultSink(server, facts, deadline))
        facts.defaultOutput.clear(); // named, but gone before it could be asked about
    *opened = server;
    return facts;
}

RecordingStreams ReadRecordingStreams(DoctorServer *server, DoctorDeadline deadline) {
    RecordingStreams found;
    if (!server)
        return found;
    // The sources first, to name what each stream records and whose monitor it is.
    struct Source {
        std::string name;
        std::string monitoredOutput;
    };
    // Keyed by the server's source index, which is all that a stream's record gives of its source.
    std::map<uint32_t, Source> sources;
    const bool sourcesCame =
        Await(server,
              pa_context_get_source_info_list(
                  server->context,
                  [](pa_context *, const pa_source_info *info, int endOfList, void *userdata) {
                      if (endOfList == 0 && info)
                          (*static_cast<std::map<uint32_t, Source> *>(userdata))[info->index] = {
                              TextOr(info->name), info->monitor_of_sink == PA_INVALID_INDEX
                                                      ? std::string()
                                                      : TextOr(info->monitor_of_sink_name)};
                  },
                  &sources),
              deadline);
    // Without the sources no stream could be tied to an output, so the streams are not asked for.
    if (!sourcesCame)
        return found;

    struct Streams {
        std::map<uint32_t, Source> *sources;
        std::vector<RecordingStream> *streams;
    } streams{&sources, &found.streams};
    // The callback adds streams as they arrive, so when answered is false the list may hold only
    // part of them. Callers must look at answered first.
    found.answered = Await(
        server,
        pa_context_get_source_output_info_list(
            server->context,
            [](pa_context *, const pa_source_output_info *info, int endOfList, void *userdata) {
                if (endOfList != 0 || !info)
                    return;
                auto *streams = static_cast<Streams *>(userdata);
                RecordingStream stream;
                stream.application =
                    TextOr(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME));
                const char *process =
                    pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                // A client that gives no process id, or one that isn't a number, gets 0, which is
                // no real client's id.
                stream.processId = process ? std::strtol(process, nullptr, 10) : 0;
                // The two lists are asked for one after the other, so a source that appeared in
                // between is not in the map. Its stream is kept, with source and output left
                // empty.
                if (auto source = streams->sources->find(info->source);
                    source != streams->sources->end()) {
                    stream.source = source->second.name;
                    stream.monitoredOutput = source->second.monitoredOutput;
                }
                streams->streams->push_back(std::move(stream));
            },
            &streams),
        deadline);
    return found;
}

std::string ReadDefaultOutput(DoctorServer *server, DoctorDeadline deadline) {
    SoundServerFacts facts;
    // Asks anew instead of using the name from ReadSoundServer, because the default can change
    // while the connection stays open.
    if (server)
        AskServerInfo(server, facts, deadline);
    return facts.defaultOutput;
}

bool DoctorServerAnswers(DoctorServer *server, DoctorDeadline deadline) {
    // Filled only because AskServerInfo needs somewhere to write; whether the reply came is all
    // that counts.
    SoundServerFacts facts;
    return server && AskServerInfo(server, facts, deadline);
}

void CloseDoctorServer(DoctorServer *server) {
    if (!server)
        return;
    // The context goes before the loop, since it still uses the loop's API while it disconnects.
    // It is null when setup stopped before one was made.
    if (server->context) {
        pa_context_disconnect(server->context);
        pa_context_unref(server->context);
    }
    FreePulseLoop(server->loop);
    delete server;
}
