#pragma once
// What the tests of thrumlet-scan share: the tool run as a user runs it, with its output, and the
// sound files they write with libsndfile into a scratch folder of their own.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "real_parts/child_process.h"

namespace scan_tool {

using namespace std::chrono_literals;

constexpr auto kBound = 60s; // a loaded machine; a scan of these files takes milliseconds

struct ScanRun {
    std::optional<int> status;
    std::vector<std::string> lines; // stdout
    std::string errors;

    bool Has(const std::string &line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The value after "key: " on the summary line that starts with it.
    std::string Value(const std::string &key) const {
        for (const std::string &line : lines)
            if (line.rfind(key + ": ", 0) == 0)
                return line.substr(key.size() + 2);
        return "";
    }
    std::string Output() const {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        return text + errors;
    }
};

// Everything a started scan prints, once it has ended.
inline ScanRun CollectScan(ChildProcess &child) {
    ScanRun run;
    if (child.pid <= 0)
        return run;
    while (std::optional<std::string> line = ReadLine(child, kBound))
        run.lines.push_back(*line);
    run.status = WaitForExit(child, kBound);
    run.errors = ReadErrors(child);
    return run;
}

inline ScanRun RunScan(const std::vector<std::string> &arguments,
                       std::optional<uid_t> asUser = std::nullopt) {
    ChildProcess child = StartChild(BUILT_PROGRAM(THRUMLET_SCAN_PATH), arguments, asUser);
    return CollectScan(child);
}

struct Sound {
    int rate;
    int channels;
    std::vector<float> samples; // interleaved
};

inline Sound Noise(int rate, int channels, double seconds, float level) {
    std::mt19937 engine(42);
    Sound sound{rate, channels, std::vector<float>(size_t(seconds * rate) * size_t(channels))};
    for (float &value : sound.samples)
        value = level * float(double(engine()) / 4294967296.0 * 2.0 - 1.0);
    return sound;
}

inline Sound Silence(int rate, int channels, double seconds) {
    return {rate, channels, std::vector<float>(size_t(seconds * rate) * size_t(channels))};
}

// A quiet 100 Hz hum on the chosen channel (the others silent), with the strongest jump the
// detector knows at frame jumpAt.
inline Sound HumWithJump(int rate, int channels, int channel, double seconds, size_t jumpAt) {
    Sound sound = Silence(rate, channels, seconds);
    const size_t frames = sound.samples.size() / size_t(channels);
    for (size_t i = 0; i < frames; ++i)
        sound.samples[i * size_t(channels) + size_t(channel)] =
            0.1f * float(std::sin(2 * std::numbers::pi * 100 * double(i) / rate));
    const float jump[] = {1.0f, -1.0f, -1.0f, 1.0f};
    for (size_t i = 0; i < 4; ++i)
        sound.samples[(jumpAt + i) * size_t(channels) + size_t(channel)] = jump[i];
    return sound;
}

class ThrumletScan : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/thrumlet-scan-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::string PathOf(const std::string &name) const { return dir_ + "/" + name; }

    // Writes sound through libsndfile in format; false when this libsndfile cannot.
    bool Write(const std::string &name, int format, const Sound &sound) {
        SF_INFO info{};
        info.samplerate = sound.rate;
        info.channels = sound.channels;
        info.format = format;
        if (!sf_format_check(&info))
            return false;
        SNDFILE *file = sf_open(PathOf(name).c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (!file)
            return false;
        const sf_count_t frames = sf_count_t(sound.samples.size()) / sound.channels;
        EXPECT_EQ(sf_writef_float(file, sound.samples.data(), frames), frames);
        sf_close(file);
        return true;
    }

    std::string dir_;
};

} // namespace scan_tool
