// What drawing the picture adds to thrumlet-scan: the tool scans an hour of 48 kHz stereo 16-bit
// WAV with and without --picture, turn about, each run a process of its own, and the CPU time and
// peak resident size of each are compared. Goals: the picture adds at most 20 % to the scan's
// CPU time and the run with it stays within 64 MB.
//
//   bench_scan_picture [--minutes=N] [--runs=N]    default an hour, three runs of each

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "measured_process.h"
#include "spread.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr double kGoalRatio = 1.20;
constexpr long kGoalKiB = 64 * 1024;

void PutLittle(std::string &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xff));
}

// Ten seconds of a recording's kinds of sound: music-like partials, a burst of noise that fires,
// digital silence and a low tone.
std::vector<int16_t> TenSeconds() {
    std::vector<int16_t> samples(size_t(10 * kRate) * kChannels);
    std::mt19937 engine(11);
    for (size_t frame = 0; frame < size_t(10 * kRate); ++frame) {
        const double t = double(frame) / kRate;
        double value = 0;
        if (t < 4)
            value = 0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 331 * t) +
                    0.1 * std::sin(2 * M_PI * 447 * t);
        else if (t < 4.05)
            value = 0.5 * (double(engine()) / 4294967296.0 * 2 - 1);
        else if (t >= 7)
            value = 0.25 * std::sin(2 * M_PI * 100 * t);
        for (int channel = 0; channel < kChannels; ++channel)
            samples[frame * kChannels + size_t(channel)] = int16_t(std::lround(value * 32767));
    }
    return samples;
}

bool WriteWav(const std::string &path, int minutes) {
    const std::vector<int16_t> block = TenSeconds();
    const uint32_t blocks = uint32_t(minutes) * 6;
    const uint32_t dataBytes = uint32_t(block.size() * sizeof(int16_t)) * blocks;
    std::string header = "RIFF";
    PutLittle(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    PutLittle(header, 16, 4);
    PutLittle(header, 1, 2); // PCM
    PutLittle(header, kChannels, 2);
    PutLittle(header, kRate, 4);
    PutLittle(header, kRate * kChannels * 2, 4);
    PutLittle(header, kChannels * 2, 2);
    PutLittle(header, 16, 2);
    header += "data";
    PutLittle(header, dataBytes, 4);
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), std::streamsize(header.size()));
    for (uint32_t i = 0; i < blocks; ++i)
        out.write(reinterpret_cast<const char *>(block.data()),
                  std::streamsize(block.size() * sizeof(int16_t)));
    return bool(out);
}

struct Run {
    bool ok = false;
    double cpuSeconds = 0;
    long peakKiB = 0;
};

Run Scan(const std::vector<std::string> &arguments) {
    MeasuredProcess tool(arguments, false);
    Run run;
    if (!tool.Started())
        return run;
    const std::optional<MeasuredProcess::Ending> ending = tool.WaitForEnd(30min);
    if (!ending || !WIFEXITED(ending->status) || WEXITSTATUS(ending->status) != 0)
        return run;
    run.ok = true;
    run.cpuSeconds = CpuSeconds(ending->usage);
    run.peakKiB = ending->usage.ru_maxrss;
    return run;
}

} // namespace

int main(int argc, char **argv) {
    int minutes = 60, runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--minutes=", 10) == 0)
            minutes = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
    }
    const ScratchFolder scratch("bench-scan");
    if (scratch.Path().empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string &folder = scratch.Path();
    const std::string sound = folder + "/recording.wav", picture = folder + "/recording.png";
    int status = 0;
    if (!WriteWav(sound, minutes)) {
        std::fprintf(stderr, "could not write %s\n", sound.c_str());
        status = 1;
    }
    std::vector<double> plainCpu, pictureCpu;
    long plainPeak = 0, picturePeak = 0;
    for (int i = 0; i < runs && status == 0; ++i) {
        const Run plain = Scan({THRUMLET_SCAN_PATH, "--quiet", sound});
        const Run drawn = Scan({THRUMLET_SCAN_PATH, "--quiet", "--picture", picture, sound});
        if (!plain.ok || !drawn.ok || !std::filesystem::exists(picture)) {
            std::fprintf(stderr, "a scan failed\n");
            status = 1;
            break;
        }
        plainCpu.push_back(plain.cpuSeconds);
        pictureCpu.push_back(drawn.cpuSeconds);
        plainPeak = std::max(plainPeak, plain.peakKiB);
        picturePeak = std::max(picturePeak, drawn.peakKiB);
    }
    if (status != 0)
        return status;

    const double plainMedian = SpreadOf(plainCpu).p50, pictureMedian = SpreadOf(pictureCpu).p50;
    const double ratio = pictureMedian / plainMedian;
    std::printf("thrumlet-scan on %d min of 48 kHz stereo 16-bit WAV, %d runs of each, CPU time "
                "(user and system), median:\n",
                minutes, runs);
    std::printf("  plain scan: %.2f s (max %.2f s), peak resident %ld KiB\n", plainMedian,
                SpreadOf(plainCpu).max, plainPeak);
    std::printf("  with --picture (1600x500): %.2f s (max %.2f s), peak resident %ld KiB\n",
                pictureMedian, SpreadOf(pictureCpu).max, picturePeak);
    std::printf("picture's share: %.3fx the plain scan (goal <= %.2fx: %s); peak %ld KiB (goal <= "
                "%ld: %s)\n",
                ratio, kGoalRatio, ratio <= kGoalRatio ? "met" : "NOT MET", picturePeak, kGoalKiB,
                picturePeak <= kGoalKiB ? "met" : "NOT MET");
    return 0;
}
