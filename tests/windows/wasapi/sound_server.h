#pragma once
// A private PulseAudio server for one test, with one null sink as its default output, where
// Wine's audio driver will connect: at the socket PULSE_SERVER names, or else at the default one
// in XDG_RUNTIME_DIR. Both are read by Wine when it starts, so the program's session sets them
// (a private runtime folder per session keeps servers of tests side by side apart). The server and
// the players run as Linux processes beside the test program.

#include <chrono>
#include <string>

class SoundServer {
public:
    SoundServer() = default;
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // Starts the server with a float sink of this rate and channel count; an empty string when it
    // answers, otherwise what went wrong.
    std::string Start(unsigned rate, unsigned channels);

    // The recording streams on the server now (a loopback capture is one on the sink's monitor);
    // -1 when the server does not answer.
    int RecordingStreams() const;
    // The playing streams on the server now; -1 when it does not answer.
    int PlayingStreams() const;

    // Plays interleaved float samples into the sink through a player of its own and returns when
    // the player ends (false when it failed or did not end within its bound).
    bool Play(const std::string &clipPath) const;

    // Starts playing it the same way and returns at once; false when the player did not start.
    bool StartPlaying(const std::string &clipPath) const;

    // Takes the sink away, its monitor with it, with the server still running; true when done.
    bool RemoveSink() const;

    // Ends the server at once (SIGKILL) and waits until it is gone; true when it is.
    bool Kill();

    const std::string &Folder() const { return folder_; }

private:
    std::string PlayerCommand(const std::string &clipPath) const;
    int Streams(const char *kind) const;

    std::string folder_;
    std::string socket_;
    unsigned rate_ = 0;
    unsigned channels_ = 0;
    bool started_ = false;
};

// Writes interleaved 32-bit float frames of the given channel count to a file in the scratch
// folder: channel 0 from pattern, repeated to fill frames; the other channels silent. Returns the
// file's Linux path.
std::string WriteClip(const std::string &name, const float *pattern, size_t patternFrames,
                      size_t frames, unsigned channels);
