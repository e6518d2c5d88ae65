// Feeds arbitrary packets in arbitrary frame layouts to the transient detector. The input's first
// four bytes choose the layout and rate; the rest is the packet, scanned in place so that
// AddressSanitizer sees any read past its end.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/transient_detector.h"
#include "run/run_state.h"

namespace {
const uint32_t kRates[] = {44100, 48000, 96000, 192000, 32000, 0, 22050, 8000};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    static HANDLE event = [] {
        HANDLE created = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_runState.vibEvent = created;
        g_runState.running = 1;
        return created;
    }();
    if (size < 4)
        return 0;

    // Mostly the usual sample widths, sometimes any width a format block can carry.
    const uint16_t bits = input[0] & 0x80 ? uint16_t(input[0] << 8 | input[1]) : input[1] & 0x7F;
    const int32_t channels = int8_t(input[2]);
    const uint32_t rate = kRates[input[3] & 7];
    g_runState.bitsPerSample = bits;
    g_runState.channels = channels;
    g_runState.sampleRate = rate;

    std::vector<BYTE> packet(input + 4, input + size);
    DetectTransient(packet.data(), int32_t(packet.size()));
    WaitForSingleObject(event, 0);
    return 0;
}
