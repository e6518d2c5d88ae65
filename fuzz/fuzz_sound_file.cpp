// Reads arbitrary bytes as a sound file the way thrumlet-scan reads one: libsndfile's virtual I/O
// over them, the conversion to the output's rate and channel count, and the scan of every 5 ms
// packet. A refusal is an answer, as long as it comes with a message of one line; a crash, a read
// out of bounds, a leak or a hang is a finding, and so is a file converted to a length its own
// does not give.
//
// The first byte chooses the output (its rate and channel count) and how the rest is taken:
//   even: the rest is a whole sound file, as a user's file would be (the seeds are such files);
//   odd:  the rest is a file this target writes with libsndfile: a 32-bit rate, a channel count
//         and a format, then 16-bit samples, so that any rate and channel count the containers
//         hold reaches the reading, the edges of the converted range among them.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packet_scan.h"
#include "sound_file.h"

namespace {

// Enough for a few seconds at the highest rate, whatever a few bytes stand for.
constexpr int64_t kMostFrames = int64_t(1) << 21;

const uint32_t kOutputRates[] = {48000, 44100, 96000, 8000, 192000, 768000, 11025, 22050};

const int kFormats[] = {
    SF_FORMAT_WAV | SF_FORMAT_PCM_16,  SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
    SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_CAF | SF_FORMAT_PCM_16,
    SF_FORMAT_W64 | SF_FORMAT_PCM_16,  SF_FORMAT_AU | SF_FORMAT_PCM_16,
    SF_FORMAT_RF64 | SF_FORMAT_FLOAT,  SF_FORMAT_WAV | SF_FORMAT_ULAW,
};

// A growing file in memory that libsndfile writes through its virtual I/O.
struct WrittenFile {
    std::vector<unsigned char> bytes;
    sf_count_t at = 0;
};

SF_VIRTUAL_IO WrittenFileIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *file) {
        return sf_count_t(static_cast<WrittenFile *>(file)->bytes.size());
    };
    io.seek = [](sf_count_t offset, int whence, void *opaque) -> sf_count_t {
        WrittenFile &file = *static_cast<WrittenFile *>(opaque);
        const sf_count_t from = whence == SEEK_SET   ? 0
                                : whence == SEEK_CUR ? file.at
                                                     : sf_count_t(file.bytes.size());
        if (from + offset < 0)
            return -1;
        return file.at = from + offset;
    };
    io.read = [](void *into, sf_count_t count, void *opaque) -> sf_count_t {
        WrittenFile &file = *static_cast<WrittenFile *>(opaque);
        const sf_count_t taken =
            std::clamp<sf_count_t>(sf_count_t(file.bytes.size()) - file.at, 0, count);
        if (taken > 0)
            std::memcpy(into, file.bytes.data() + file.at, size_t(taken));
        file.at += taken;
        return taken;
    };
    io.write = [](const void *from, sf_count_t count, void *opaque) -> sf_count_t {
        WrittenFile &file = *static_cast<WrittenFile *>(opaque);
        if (file.at + count > sf_count_t(file.bytes.size()))
            file.bytes.resize(size_t(file.at + count));
        std::memcpy(file.bytes.data() + file.at, from, size_t(count));
        file.at += count;
        return count;
    };
    io.tell = [](void *file) { return static_cast<WrittenFile *>(file)->at; };
    return io;
}

// The file the odd inputs describe, or false when libsndfile will not write it.
bool WriteDescribed(const uint8_t *input, size_t size, WrittenFile &file, SF_INFO &info) {
    if (size < 6)
        return false;
    uint32_t rate = 0;
    std::memcpy(&rate, input, 4);
    info.samplerate = int(rate & 0x7FFFFFFF);
    info.channels = input[4] % 64 + 1;
    info.format = kFormats[input[5] % std::size(kFormats)];
    SF_VIRTUAL_IO io = WrittenFileIo();
    SNDFILE *written = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!written)
        return false;
    std::vector<short> samples((size - 6) / 2 / size_t(info.channels) * size_t(info.channels));
    if (!samples.empty())
        std::memcpy(samples.data(), input + 6, samples.size() * sizeof(short));
    sf_writef_short(written, samples.data(), sf_count_t(samples.size()) / info.channels);
    sf_close(written);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size < 1)
        return 0;
    const uint32_t rate = kOutputRates[input[0] >> 1 & 7];
    const int32_t channels = int32_t(input[0] >> 4 & 3) + 1;
    const bool described = input[0] & 1;
    ++input, --size;

    WrittenFile file;
    SF_INFO written{};
    if (described && !WriteDescribed(input, size, file, written))
        return 0;
    const void *bytes = described ? static_cast<const void *>(file.bytes.data()) : input;
    const size_t length = described ? file.bytes.size() : size;

    PacketScan scan;
    if (!BeginPacketScan(scan, rate, channels))
        std::abort();
    SoundFileInfo info;
    std::string error;
    const bool read = ReadSoundBytes(
        bytes, length, rate, channels,
        [&](const float *frames, size_t count) { ScanFrames(scan, frames, count); }, info, error,
        kMostFrames);
    EndPacketScan(scan);
    if (!read && (error.empty() || error.find('\n') != std::string::npos)) {
        std::fprintf(stderr, "refused without a message of one line: \"%s\"\n", error.c_str());
        std::abort();
    }
    // A file this target wrote whole is converted to the length it gives, or refused; when it
    // was cut short for the bound, no more than that was converted.
    if (read && described && info.frames > 0) {
        const double expected = double(info.frames) * rate / info.rate;
        const double converted = double(scan.frames);
        const bool whole = std::fabs(converted - expected) <= 1.0;
        const bool bounded = converted >= double(kMostFrames) && converted < expected;
        if (!whole && !bounded) {
            std::fprintf(stderr, "%lld frames at %u Hz became %.0f at %u Hz, not %.1f\n",
                         (long long)info.frames, info.rate, converted, rate, expected);
            std::abort();
        }
    }
    return 0;
}
