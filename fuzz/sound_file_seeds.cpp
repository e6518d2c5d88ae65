// Writes the seed corpus of the sound file fuzz target: a short sound in every format libsndfile
// here can write among those thrumlet-scan is meant for. The sound is always the same: a quiet
// tone, a little noise and one sharp jump, so that the seeds reach the conversion and the scan.
//   seeds_for_fuzz_sound_file <directory>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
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
        SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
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
        ++written;
    }
    std::printf("seeds: %d files in %s\n", written, argv[1]);
    return written > 0 ? 0 : 1;
}
