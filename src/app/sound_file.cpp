#include "sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr sf_count_t kBlockFrames = 8192;
// A file of many channels is read in fewer frames at a time, so that a block holds no more
// samples than 32 channels' worth (a megabyte of them) whatever the file says.
constexpr sf_count_t kBlockSamples = kBlockFrames * 32;

// Lets unique_ptr close the file on every early return of ReadOpened.
struct SoundFileCloser {
    void operator()(SNDFILE *file) const { sf_close(file); }
};
using SoundFileHandle = std::unique_ptr<SNDFILE, SoundFileCloser>;

struct ResamplerDeleter {
    void operator()(soxr *resampler) const { soxr_delete(resampler); }
};
using ResamplerHandle = std::unique_ptr<soxr, ResamplerDeleter>;

// Outlives the libsndfile handle that reads through it, which leaves it open.
class DescriptorHandle {
public:
    explicit DescriptorHandle(int descriptor) : descriptor_(descriptor) {}
    DescriptorHandle(const DescriptorHandle &) = delete;
    DescriptorHandle &operator=(const DescriptorHandle &) = delete;
    ~DescriptorHandle() {
        if (descriptor_ >= 0)
            close(descriptor_);
    }
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// Keeps a descriptor only when it can be read as a sound file: tells a folder apart from what
// libsndfile does not take, which it reports less plainly. -1 with a message when not.
int Readable(int descriptor, std::string &error) {
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        error = std::strerror(errno);
    else if (S_ISDIR(status.st_mode))
        error = "is a directory, not a sound file";
    else
        return descriptor;
    close(descriptor);
    return -1;
}

// Opens path once, as cat does: a pipe is read as it comes, and a named pipe is waited on until a
// program opens it to write (a reader cannot tell one that is still to come from one that never
// will). -1 with a message when it cannot be read.
int OpenReadable(const std::string &path, std::string &error) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return -1;
    }
    return Readable(descriptor, error);
}

std::string FormatName(int format) {
    // Container and sample encoding are asked for separately, because the query describes one or
    // the other. If the encoding is unknown, the name is the container alone.
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO subtype{};
    subtype.format = format & SF_FORMAT_SUBMASK;
    std::string name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0
                           ? major.name
                           : "unknown container";
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype) == 0)
        name += std::string(", ") + subtype.name;
    return name;
}

// Output channel j of a frame: the file's channel j mod its count when it has fewer, else the
// average of the file's channels k with k mod channels == j.
void MapChannels(const float *in, int32_t inChannels, float *out, int32_t outChannels,
                 size_t frames) {
    for (size_t frame = 0; frame < frames; ++frame, in += inChannels, out += outChannels) {
        // With enough output channels the file's channels repeat: mono fills both sides of a
        // stereo frame, and stereo into three gives 0, 1, 0.
        if (inChannels <= outChannels) {
            for (int32_t j = 0; j < outChannels; ++j)
                out[j] = in[j % inChannels];
            continue;
        }
        for (int32_t j = 0; j < outChannels; ++j) {
            float sum = 0;
            int32_t count = 0;
            // Six channels into two average 0, 2, 4 and 1, 3, 5. Here j is below inChannels, so
            // count reaches at least 1 and the division is defined.
            for (int32_t k = j; k < inChannels; k += outChannels, ++count)
                sum += in[k];
            out[j] = sum / float(count);
        }
    }
}

// A sound file held in memory, read through libsndfile's virtual I/O.
struct MemoryFile {
    const unsigned char *bytes;
    sf_count_t size;
    sf_count_t at;
};

SF_VIRTUAL_IO MemoryFileIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *file) { return static_cast<MemoryFile *>(file)->size; };
    io.seek = [](sf_count_t offset, int whence, void *opaque) -> sf_count_t {
        MemoryFile &file = *static_cast<MemoryFile *>(opaque);
        const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.at : file.size;
        // Compared without adding offset to from, so a huge offset cannot overflow. With size 100
        // and position 40, a relative seek may go from -40 to 60; a refused one leaves the
        // position alone.
        if (offset < -from || offset > file.size - from)
            return -1;
        file.at = from + offset;
        return file.at;
    };
    io.read = [](void *into, sf_count_t count, void *opaque) -> sf_count_t {
        MemoryFile &file = *static_cast<MemoryFile *>(opaque);
        // Clamped to what is left, so a read at the end gives 0 and a negative count is treated as
        // 0.
        const sf_count_t taken =
            std::clamp<sf_count_t>(file.size - file.at, 0, std::max<sf_count_t>(count, 0));
        if (taken > 0)
            std::memcpy(into, file.bytes + file.at, size_t(taken));
        file.at += taken;
        return taken;
    };
    io.write = [](const void *, sf_count_t, void *) -> sf_count_t { return 0; };
    io.tell = [](void *file) { return static_cast<MemoryFile *>(file)->at; };
    return io;
}

// Reads an opened file (null when libsndfile could not open it) as ReadSoundFile does.
bool ReadOpened(SoundFileHandle file, const SF_INFO &fileInfo, uint32_t rate, int32_t channels,
                const ConvertedFrames &sink, SoundFileInfo &info, std::string &error,
                int64_t mostFrames = INT64_MAX) {
    if (!file) {
        error =
            std::string("not a sound file that libsndfile can read (") + sf_strerror(nullptr) + ")";
        return false;
    }
    if (fileInfo.channels <= 0 || fileInfo.samplerate <= 0) {
        error = "the file states no channels or no sample rate";
        return false;
    }
    if (uint32_t(fileInfo.samplerate) < kLowestSoundFileRate ||
        uint32_t(fileInfo.samplerate) > kHighestSoundFileRate) {
        error = "its sample rate, " + std::to_string(fileInfo.samplerate) + " Hz, is outside the " +
                std::to_string(kLowestSoundFileRate) + " to " +
                std::to_string(kHighestSoundFileRate) + " Hz that can be converted";
        return false;
    }
    if (rate < kLowestSoundFileRate || rate > kHighestSoundFileRate) {
        error = "cannot convert to " + std::to_string(rate) + " Hz, only to " +
                std::to_string(kLowestSoundFileRate) + " to " +
                std::to_string(kHighestSoundFileRate) + " Hz";
        return false;
    }
    info.frames = fileInfo.frames;
    info.rate = uint32_t(fileInfo.samplerate);
    info.channels = fileInfo.channels;
    info.format = FormatName(fileInfo.format);

    ResamplerHandle resampler;
    if (info.rate != rate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t failure = nullptr;
        resampler.reset(
            soxr_create(info.rate, rate, unsigned(channels), &failure, &io, &quality, nullptr));
        if (!resampler) {
            error = std::string("cannot convert the sample rate: ") + failure;
            return false;
        }
    }

    const sf_count_t blockFrames = std::min(kBlockFrames, kBlockSamples / info.channels);
    std::vector<float> read(size_t(blockFrames) * size_t(info.channels));
    std::vector<float> mapped(size_t(blockFrames) * size_t(channels));
    // A fixed size whatever the ratio of the rates: each call takes the input that fills it (a
    // frame at least) and the calls go on until it is no longer filled, so that what was taken
    // has been handed on before the next input. Left owed, that output would pile up: libsoxr
    // takes a whole frame however little of it fits, and at the end it owes everything left in
    // a count of 32 bits.
    const size_t resampledFrames = size_t(kBlockFrames);
    std::vector<float> resampled(resampledFrames * size_t(channels));

    int64_t handedOn = 0;
    auto handOn = [&](const float *frames, size_t count) {
        sink(frames, count);
        handedOn += int64_t(count);
    };
    // Hands frames on, through the resampler when the rates differ; null input flushes it.
    auto pass = [&](const float *frames, size_t count) -> bool {
        if (!resampler) {
            handOn(frames, count);
            return true;
        }
        for (;;) {
            size_t used = 0, made = 0;
            if (soxr_error_t failure = soxr_process(resampler.get(), frames, count, &used,
                                                    resampled.data(), resampledFrames, &made)) {
                error = std::string("cannot convert the sample rate: ") + failure;
                return false;
            }
            if (made)
                handOn(resampled.data(), made);
            if (!frames) {
                if (made == 0)
                    return true; // flushed
                continue;
            }
            if (used == 0 && made == 0 && count > 0) {
                error = "the sample rate converter stopped taking frames";
                return false;
            }
            frames += used * size_t(channels);
            count -= used;
            if (count == 0 && made < resampledFrames)
                return true;
        }
    };

    int64_t readFrames = 0;
    while (handedOn < mostFrames) {
        const sf_count_t got = sf_readf_float(file.get(), read.data(), blockFrames);
        if (got <= 0)
            break;
        readFrames += got;
        MapChannels(read.data(), info.channels, mapped.data(), channels, size_t(got));
        if (!pass(mapped.data(), size_t(got)))
            return false;
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        error =
            std::string("the file breaks off while being read (") + sf_strerror(file.get()) + ")";
        return false;
    }
    // libsndfile reads some formats from a pipe as if they held nothing.
    if (readFrames == 0 && info.frames > 0) {
        error = "none of the " + std::to_string(info.frames) +
                " frames it states could be read (some formats cannot be read from a pipe)";
        return false;
    }
    return !resampler || pass(nullptr, 0);
}

// libsndfile's FLAC decoder must move about in the file; from a pipe it says only that it lost
// sync, or that the file broke off.
bool MentionsFlac(const char *message) {
    const std::string text = message;
    return text.find("flac") != std::string::npos || text.find("FLAC") != std::string::npos;
}

bool ReadDescriptor(int opened, uint32_t rate, int32_t channels, const ConvertedFrames &sink,
                    SoundFileInfo &info, std::string &error) {
    const DescriptorHandle descriptor(opened);
    if (descriptor.get() < 0)
        return false;
    // Asked first: a failed open may have closed the descriptor already.
    const bool pipe = lseek(descriptor.get(), 0, SEEK_CUR) < 0 && errno == ESPIPE;
    SF_INFO fileInfo{};
    SoundFileHandle file(sf_open_fd(descriptor.get(), SFM_READ, &fileInfo, SF_FALSE));
    const bool flac = file ? (fileInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC
                           : MentionsFlac(sf_strerror(nullptr));
    if (ReadOpened(std::move(file), fileInfo, rate, channels, sink, info, error))
        return true;
    if (flac && pipe)
        error = "FLAC cannot be read through a pipe; give the file's name instead";
    return false;
}

} // namespace

bool ReadSoundFile(const std::string &path, uint32_t rate, int32_t channels,
                   const ConvertedFrames &sink, SoundFileInfo &info, std::string &error) {
    return ReadDescriptor(OpenReadable(path, error), rate, channels, sink, info, error);
}

bool ReadStandardInput(uint32_t rate, int32_t channels, const ConvertedFrames &sink,
                       SoundFileInfo &info, std::string &error) {
    const int descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        error = std::strerror(errno);
        return false;
    }
    return ReadDescriptor(Readable(descriptor, error), rate, channels, sink, info, error);
}

bool ReadSoundBytes(const void *bytes, size_t size, uint32_t rate, int32_t channels,
                    const ConvertedFrames &sink, SoundFileInfo &info, std::string &error,
                    int64_t mostFrames) {
    MemoryFile memory{static_cast<const unsigned char *>(bytes), sf_count_t(size), 0};
    SF_VIRTUAL_IO io = MemoryFileIo();
    SF_INFO fileInfo{};
    SoundFileHandle file(sf_open_virtual(&io, SFM_READ, &fileInfo, &memory));
    return ReadOpened(std::move(file), fileInfo, rate, channels, sink, info, error, mostFrames);
}
