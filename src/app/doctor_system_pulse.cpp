// thrumlet-doctor's own checks on Linux: the sound server that answers, its default output as a
// run would record it, and the run's folder and recording stream, through the doctor's own
// connection to the server (doctor_pulse.h), which the run's check reuses.

#include <chrono>
#include <cstdio>
#include <string>

#include "audio/loopback_capture.h"
#include "doctor_pulse.h"
#include "doctor_report.h"
#include "doctor_run.h"
#include "doctor_system.h"
#include "shown_name.h"

const char kDoctorChecksUsage[] =
    "  sound server    which one answers, and its version\n"
    "  default output  its name and the format a run records, running or\n"
    "                  suspended; a rate at which Thrumlet never fires\n"
    "  listening       for SECONDS it records the default output as a run does\n"
    "                  and scans it with the run's detector: how many packets\n"
    "                  came, how many fire, how many pulses a run would give\n"
    "  gamepads        the pads SDL and the kernel see, whether this user may\n"
    "                  drive them, whether they have motors, which one a run\n"
    "                  would pick\n"
    "  run             the folder requests go through, whether a Thrumlet run is\n"
    "                  active, and whether the sound server still feeds it\n";

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the server may take to take the connection and answer the first questions, and the
// later ones about the run: a server that answers at all answers in milliseconds.
constexpr auto kServerWait = 600ms;
constexpr auto kRunWait = 300ms;

// The connection the sound check made, for the run's check; nullptr when no server answered.
DoctorServer *g_server = nullptr;

std::string Milliseconds(std::chrono::milliseconds wait) {
    return std::to_string(wait.count() / 1000) + "." + std::to_string(wait.count() / 100 % 10) +
           " s";
}

DoctorFinding ServerFinding(const SoundServerFacts &facts) {
    const std::string where = facts.address.empty() ? std::string("where the client library looks")
                                                    : ShownName(facts.address);
    switch (facts.reach) {
    case ServerReach::kAnswered:
        if (facts.pipeWire)
            return {false, "sound server: PipeWire " + ShownName(facts.version) +
                               ", through its PulseAudio server at " + where};
        return {false, "sound server: PulseAudio " + ShownName(facts.version) + " at " + where};
    case ServerReach::kSilent:
        return {true, "sound server: the one at " + where +
                          " took the connection but did not answer within " +
                          Milliseconds(kServerWait) +
                          ", so a run cannot record: restart it (systemctl --user restart "
                          "pipewire-pulse, or pulseaudio -k)"};
    case ServerReach::kNone:
        break;
    }
    return {true, "sound server: none answers at " + where +
                      ", so a run has nothing to record: start PulseAudio or PipeWire's PulseAudio "
                      "server (pipewire-pulse), or set PULSE_SERVER to where one listens"};
}

std::string StateText(OutputState state) {
    switch (state) {
    case OutputState::kRunning:
        return "running";
    case OutputState::kIdle:
        return "idle: open, with nothing playing";
    case OutputState::kSuspended:
        return "suspended: nothing plays now, which is no fault; it wakes when something plays";
    case OutputState::kUnknown:
        break;
    }
    return "";
}

std::string RateAdvice(const SoundServerFacts &facts) {
    if (facts.pipeWire)
        return "set PipeWire's default.clock.rate = 48000 and default.clock.allowed-rates = "
               "[ 44100 48000 96000 192000 ] (context.properties, in a file in "
               "~/.config/pipewire/pipewire.conf.d/), then restart PipeWire";
    return "set default-sample-rate = 48000 in ~/.config/pulse/daemon.conf, then restart "
           "PulseAudio (pulseaudio -k)";
}

// The default output's finding; format is filled and true when listening can follow.
DoctorFinding OutputFinding(const SoundServerFacts &facts, WAVEFORMATEX &format) {
    if (facts.defaultOutput.empty())
        return {true, "default output: none: the sound server has no output device, so a run "
                      "has nothing to record; connect or enable one"};
    if (ReadMixFormat(&format) != 0)
        return {true, "default output: " + ShownName(facts.defaultOutput) +
                          " cannot be opened as a run opens it; restart the sound server"};
    OutputDetails details;
    details.name = facts.defaultOutput;
    details.state = StateText(facts.outputState);
    if (facts.outputSampleFormat != "float32le" && facts.outputSampleFormat != "float32be")
        details.deviceFormat = facts.outputSampleFormat;
    details.rateAdvice = RateAdvice(facts);
    return MixFormatFinding(format, details);
}

} // namespace

DoctorFindings CheckSoundSystem(WAVEFORMATEX &format) {
    format = {};
    const SoundServerFacts facts = ReadSoundServer(Clock::now() + kServerWait, &g_server);
    DoctorFindings findings{ServerFinding(facts)};
    if (g_server)
        findings.push_back(OutputFinding(facts, format));
    return findings;
}

DoctorFinding ListeningFindingOnSystem(uint32_t seconds, const ListenCounts &counts) {
    if (DoctorServerAnswers(g_server, Clock::now() + kRunWait))
        return ListeningFinding(seconds, counts);
    CloseDoctorServer(g_server);
    g_server = nullptr;
    // A capture on a server that went away may go on polling, finding nothing.
    return {true, "listening: the sound server went away while listening (it stopped or "
                  "restarted); a run started before then hears nothing until Stop, then Start"};
}

DoctorFindings CheckRunOnSystem() {
    return CheckRun(g_server, Clock::now() + kRunWait);
}

void CloseDoctorSystem() {
    CloseDoctorServer(g_server);
    g_server = nullptr;
}

void FinishDoctorOnSystem() {}

void PrintDoctorLine(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}
