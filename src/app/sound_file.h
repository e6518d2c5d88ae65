#pragma once
// Reads a sound file as the sound server would hand it to a recorder of its output: 32-bit float
// frames at the output's rate and channel count. Everything libsndfile reads is accepted at the
// rates below; the rate is converted with libsoxr.
//
// Channels are matched in order. A file with fewer channels than the output repeats them in turn
// (mono goes to every channel); a file with more folds the extra ones in turn into the output's
// channels, averaged (a mono output gets the average of all of them).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The sample rates a file may have, and the output too: from old low-rate recordings to the
// highest studio rate. The widest ratio, 768, keeps libsoxr well inside what it converts right
// (it hangs above about 2^19 when raising the rate) and its memory small.
constexpr uint32_t kLowestSoundFileRate = 1000;
constexpr uint32_t kHighestSoundFileRate = 768000;

struct SoundFileInfo {
    int64_t frames = 0; // as the file states them, at its own rate
    uint32_t rate = 0;
    int32_t channels = 0;
    std::string format; // the container and encoding, as libsndfile names them
};

// Called with each run of converted frames, interleaved, in order.
using ConvertedFrames = std::function<void(const float *interleaved, size_t frames)>;

// Reads the whole of path, converted to rate and channels, into sink; info tells what the file
// held. False with a message (one line, without the file's name) when the file is missing, not
// readable, not a sound file, of a rate outside the range above, or breaks off while being read.
// A pipe is read as it comes; opening a named pipe waits for a program to write to it, as cat's
// does. FLAC, which libsndfile cannot read from a pipe, is refused from one in so many words.
bool ReadSoundFile(const std::string &path, uint32_t rate, int32_t channels,
                   const ConvertedFrames &sink, SoundFileInfo &info, std::string &error);

// The same for standard input, read as it comes (as `cat -` reads it), from where it stands.
bool ReadStandardInput(uint32_t rate, int32_t channels, const ConvertedFrames &sink,
                       SoundFileInfo &info, std::string &error);

// The same for a whole sound file held in memory, read through libsndfile's virtual I/O. Reading
// ends early, without a complaint, once at least mostFrames converted frames were handed on: what
// a few bytes of a compressed file may stand for is bounded so.
bool ReadSoundBytes(const void *bytes, size_t size, uint32_t rate, int32_t channels,
                    const ConvertedFrames &sink, SoundFileInfo &info, std::string &error,
                    int64_t mostFrames = INT64_MAX);
