// Reads arbitrary bytes as a sound file the way thrumlet-scan reads one: libsndfile's virtual I/O
// over them, the conversion to the output's rate and channel count, and the scan of every 5 ms
// packet. A refusal is an answer, as long as it comes with a message of one line; a crash, a read
// out of bounds, a leak or a hang is a finding. The output's format follows from the input's size
// (three rates, one to three channels), so that the seeds can be plain sound files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "packet_scan.h"
#include "sound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static const uint32_t kRates[] = {48000, 44100, 96000};
    const uint32_t rate = kRates[size % 3];
    const int32_t channels = int32_t(size / 3 % 3) + 1;

    PacketScan scan;
    if (!BeginPacketScan(scan, rate, channels))
        std::abort();
    SoundFileInfo info;
    std::string error;
    const bool read = ReadSoundBytes(
        input, size, rate, channels,
        [&](const float *frames, size_t count) { ScanFrames(scan, frames, count); }, info, error);
    EndPacketScan(scan);
    if (!read && (error.empty() || error.find('\n') != std::string::npos)) {
        std::fprintf(stderr, "refused without a message of one line: \"%s\"\n", error.c_str());
        std::abort();
    }
    return 0;
}
