#pragma once
// What thrumlet-doctor learns of the sound server: the server itself, its default output and the
// streams that record. Names are as the server gave them, not yet escaped.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class ServerReach {
    kAnswered,
    kNone,   // nobody accepted the connection
    kSilent, // a connection was accepted, but no answer came in time
};

enum class OutputState { kUnknown, kRunning, kIdle, kSuspended };

struct SoundServerFacts {
    ServerReach reach = ServerReach::kNone;
    std::string address; // where the client library connected, or last tried to
    bool pipeWire = false;
    std::string version;       // PipeWire's own version under PipeWire, the server's otherwise
    std::string defaultOutput; // empty when there is none
    uint32_t outputRate = 0;
    uint32_t outputChannels = 0;
    std::string outputSampleFormat; // as the server names it: "float32le", "s16le", ...
    OutputState outputState = OutputState::kUnknown;
};

// A stream that records from the server, and what it records.
struct RecordingStream {
    std::string application; // empty when the stream does not say
    long processId = 0;      // 0 when the stream does not say
    std::string source;
    std::string monitoredOutput; // the sink whose monitor the source is; empty for a microphone
};

struct RecordingStreams {
    bool answered = false;
    std::vector<RecordingStream> streams;
};
