#include "packet_scan.h"

#include <algorithm>

#include "audio/transient_detector.h"

namespace {

constexpr int64_t kPacketsPerSecond = 200; // the capture's 5 ms packets
constexpr int64_t kPulsesPerSecond = 10;   // the pulse worker's 100 ms pulses

// Every packet goes to the detector, digital silence included: the sound server never flags a
// loopback packet silent, so the capture worker scans zeros as it scans any other data.
void ScanPacket(PacketScan &scan) {
    ++scan.packets;
    const int64_t at = scan.packets * scan.packetFrames;
    const TransientFormat format{32, scan.channels, scan.rate};
    const bool fired = ScanForTransient(reinterpret_cast<const BYTE *>(scan.packet.data()),
                                        static_cast<int32_t>(scan.packet.size() * sizeof(float)),
                                        format, kNeverStopped) != kNoTransient;
    if (fired) {
        ++scan.firedPackets;
        if (scan.fired)
            scan.fired(at - scan.packetFrames, at);
    }
    ScheduleAfterPacket(scan.schedule, at, fired);
}

} // namespace

bool BeginPacketScan(PacketScan &scan, uint32_t rate, int32_t channels) {
    scan = PacketScan{};
    if (channels <= 0 || rate / kPacketsPerSecond == 0)
        return false;
    scan.rate = rate;
    scan.channels = channels;
    // The division truncates: 44100 Hz gives packets of 220 frames, not 220.5.
    scan.packetFrames = rate / kPacketsPerSecond;
    scan.packet.reserve(size_t(scan.packetFrames) * size_t(channels));
    scan.schedule = MakePulseSchedule(int64_t(rate) / kPulsesPerSecond);
    return true;
}

void ScanFrames(PacketScan &scan, const float *interleaved, size_t frames) {
    const size_t packetSamples = size_t(scan.packetFrames) * size_t(scan.channels);
    const float *end = interleaved + frames * size_t(scan.channels);
    while (interleaved != end) {
        // With 480 samples to a packet, 400 held and 200 arriving, 80 complete this packet and the
        // next round starts another with 120.
        const size_t taken =
            std::min(packetSamples - scan.packet.size(), size_t(end - interleaved));
        scan.packet.insert(scan.packet.end(), interleaved, interleaved + taken);
        interleaved += taken;
        if (scan.packet.size() == packetSamples) {
            ScanPacket(scan);
            scan.packet.clear();
        }
    }
    // Counts the sound's own frames; the silence that EndPacketScan adds is left out.
    scan.frames += int64_t(frames);
}

void EndPacketScan(PacketScan &scan) {
    if (!scan.packet.empty()) {
        scan.packet.resize(size_t(scan.packetFrames) * size_t(scan.channels), 0.0f);
        ScanPacket(scan);
        scan.packet.clear();
    }
    FinishSchedule(scan.schedule);
}

bool DetectorFiresAt(uint32_t rate) {
    PacketScan scan;
    if (!BeginPacketScan(scan, rate, 1))
        return false;
    // Four frames fill only part of a packet at ordinary rates, so the scan happens in
    // EndPacketScan, after padding.
    const float jump[] = {1.0f, -1.0f, -1.0f, 1.0f};
    ScanFrames(scan, jump, std::size(jump));
    EndPacketScan(scan);
    return scan.firedPackets > 0;
}

std::vector<uint32_t> UsualFiringRates() {
    static const uint32_t kUsualRates[] = {8000,  11025, 16000, 22050,  32000,  44100,
                                           48000, 88200, 96000, 176400, 192000, 384000};
    std::vector<uint32_t> rates;
    for (uint32_t rate : kUsualRates)
        if (DetectorFiresAt(rate))
            rates.push_back(rate);
    return rates;
}
