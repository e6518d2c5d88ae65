// Writes the seed corpus of the sound file fuzz target: a short sound in every format libsndfile
// here can write among those thrumlet-scan is meant for, each after the byte that has the target
// take it as a whole file, and descriptions of files for the target to write at the edges of the
// converted rates and past them. The sound is always the same: a quiet tone, a little noise and
// one sharp jump, so that the seeds reach the conversion and the scan.
//   seeds_for_fuzz_sound_file <directory>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Seed {
    const char *name;
    int format;
    int rate;
    int channels;
};

const Seed kSeeds[] = {
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2},
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1},
    {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 96000, 2},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 3},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
    {"opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1},
    {"layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 32000, 2},
};

constexpr int kFrames = 1024;

// Files the target writes itself: rate, channel count, the target's format number.
struct Described {
    const char *name;
    uint32_t rate;
    uint8_t channels;
    uint8_t format;
};

const Described kDescribed[] = {
    {"lowest.desc", 1000, 1, 0},
    {"below-lowest.desc", 999, 2, 0},
    {"highest.desc", 768000, 2, 6},
    {"above-highest.desc", 768001, 1, 1},
    {"one-hertz.desc", 1, 2, 0},
    {"telephone.desc", 8000, 1, 7},
    {"largest-int.desc", 0x7FFFFFFF, 1, 3},
    {"many-channels.desc", 96000, 63, 4},
};

std::vector<float> Sound(int rate, int channels) {
    std::vector<float> samples(size_t(kFrames) * size_t(channels));
    uint32_t noise = 1;
    for (int i = 0; i < kFrames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        double value = 0.2 * std::sin(2 * M_PI * 440 * i / rate) +
                       0.01 * (double(noise >> 8) / double(1 << 24) - 0.5);
        if (i >= 500 && i < 504)
            value = (i == 500 || i == 503) ? 0.9 : -0.9;
        for (int c = 0; c < channels; ++c)
            samples[size_t(i) * size_t(channels) + size_t(c)] = float(value / (c + 1));
    }
    return samples;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    int written = 0;
    for (const Seed &seed : kSeeds) {
        SF_INFO info{};
        info.samplerate = seed.rate;
        info.channels = seed.channels;
        info.format = seed.format;
        if (!sf_format_check(&info)) {
            std::fprintf(stderr, "seeds: this libsndfile cannot write %s\n", seed.name);
            continue;
        }
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        const std::string plain = path + ".plain";
        SNDFILE *file = sf_open(plain.c_str(), SFM_WRITE, &info);
        if (!file) {
            std::fprintf(stderr, "seeds: %s: %s\n", path.c_str(), sf_strerror(nullptr));
            return 1;
        }
        const std::vector<float> samples = Sound(seed.rate, seed.channels);
        const bool whole = sf_writef_float(file, samples.data(), kFrames) == kFrames;
        sf_close(file);
        if (!whole) {
            std::fprintf(stderr, "seeds: %s: could not write it whole\n", path.c_str());
            return 1;
        }
        // The first byte has the target take the rest as a whole file, to outputs that differ
        // from seed to seed.
        std::ifstream in(plain, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out.put(char((written * 3 % 16) << 1 & 0x3E)) << in.rdbuf();
        std::remove(plain.c_str());
        ++written;
    }
    for (const Described &seed : kDescribed) {
        std::string bytes(1, char(1 | (written % 8) << 1));
        bytes.append(reinterpret_cast<const char *>(&seed.rate), 4);
        bytes += char(seed.channels - 1);
        bytes += char(seed.format);
        for (float value : Sound(48000, 1)) {
            const short sample = short(value * 32767);
            bytes.append(reinterpret_cast<const char *>(&sample), sizeof sample);
        }
        std::ofstream(std::string(argv[1]) + "/" + seed.name, std::ios::binary) << bytes;
        ++written;
    }
    std::printf("seeds: %d files in %s\n", written, argv[1]);
    return written > 0 ? 0 : 1;
}
