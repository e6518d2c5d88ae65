#pragma once
// A private sound server for the tests that need a real one: its own runtime directory and
// socket, a float null sink as the default sink, no autospawn and no session bus of the user.
// While an instance lives, the client library of this process finds that server (and only it)
// through the environment; the destructor stops the server, removes the directory and restores
// the environment. The server processes die with the test process, also when it crashes; the
// directory a crashed test leaves is removed by the next fixture.
//
// Construct it on the test's main thread before any thread that uses the client library.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

class AudioServer {
public:
    enum class Kind {
        PulseAudio,
        // PipeWire with its PulseAudio server, a session manager and a private D-Bus bus.
        PipeWire,
    };

    static constexpr const char *kSinkName = "thrumlet_null";

    // With suspendAfterSeconds 0 the sinks never suspend; otherwise a sink that nothing keeps
    // busy suspends after that many seconds of idling (PulseAudio's module-suspend-on-idle,
    // PipeWire's session manager), as on a desktop.
    explicit AudioServer(Kind kind = Kind::PulseAudio, unsigned rate = 48000, unsigned channels = 2,
                         unsigned suspendAfterSeconds = 0);
    ~AudioServer();
    AudioServer(const AudioServer &) = delete;
    AudioServer &operator=(const AudioServer &) = delete;

    // True once the server answered with its null sink as the default sink.
    bool Ready() const { return ready_; }
    Kind ServerKind() const { return kind_; }
    // The server's log so far, for failure messages.
    std::string Log() const;

    // Adds a float null sink; false when the server refuses or does not answer.
    bool AddSink(const std::string &name, unsigned rate, unsigned channels);
    // Removes a sink added by AddSink (or kSinkName).
    bool RemoveSink(const std::string &name);
    // Makes name the default sink and waits (bounded) until the server says it is.
    bool SetDefaultSink(const std::string &name);
    // The default sink's name; empty when there is none or the server does not answer.
    std::string DefaultSink() const;
    // Waits (bounded) until the default sink is name ("" for none).
    bool WaitForDefaultSink(const std::string &name) const;
    // Waits (bounded) until the sink name is suspended, or is not.
    bool WaitForSinkSuspended(const std::string &name, bool suspended) const;
    // The latency the server set the sink name to, from the smallest any of its streams asks
    // for, in microseconds; nothing when the server does not answer or has no such sink.
    std::optional<uint64_t> SinkConfiguredLatencyUsec(const std::string &name) const;

    // The process of that name ("pulseaudio"; "pipewire", "wireplumber", "pipewire-pulse"), or
    // -1 when the server has none.
    pid_t ProcessId(const std::string &name) const;

    // Kills every process of the server at once (SIGKILL), as a crash would.
    void Kill();
    // Starts the server again in the same directory, with a fresh default null sink.
    bool Restart();

private:
    struct Process {
        pid_t pid;
        std::string name;
    };
    struct Sink {
        std::string name;
        uint32_t module;
    };

    bool Start();
    bool StartPulseAudio();
    bool StartPipeWire();
    void Stop();
    std::string ServerAddress() const;
    void SetEnvironment();
    void RestoreEnvironment();

    Kind kind_;
    unsigned rate_;
    unsigned channels_;
    unsigned suspendAfterSeconds_;
    std::string directory_;
    std::vector<Process> processes_;
    std::vector<Sink> sinks_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    bool ready_ = false;
};

// Names the kind in test names and messages.
inline const char *KindName(AudioServer::Kind kind) {
    return kind == AudioServer::Kind::PulseAudio ? "PulseAudio" : "PipeWire";
}

inline void PrintTo(AudioServer::Kind kind, std::ostream *out) {
    *out << KindName(kind);
}
