// thrumlet-doctor's whole command: checks the sound server, the default output, what plays, the
// gamepads and the run, one line a finding, and gives one pulse on request. It changes nothing on
// the machine: it sets no event, and drives a motor only for --pulse.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "audio/loopback_capture.h"
#include "doctor_main.h"

#include "doctor_listen.h"
#include "doctor_options.h"
#include "doctor_pads.h"
#include "doctor_pulse.h"
#include "doctor_report.h"
#include "doctor_run.h"
#include "shown_name.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the server may take to take the connection and answer the first questions, and the
// later ones about the run: a server that answers at all answers in milliseconds.
constexpr auto kServerWait = 600ms;
constexpr auto kRunWait = 300ms;

constexpr char kUsage[] =
    "Usage: thrumlet-doctor [--listen SECONDS] [--pulse]\n"
    "\n"
    "Says why the gamepad stays still. It checks, one line a finding:\n"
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
    "                  active, and whether the sound server still feeds it\n"
    "A problem says what stands in the way of a pulse and what to do.\n"
    "Listening sets no event and drives no motor: a run active meanwhile gets\n"
    "nothing from it. Nothing on the machine is changed.\n"
    "\n"
    "Options:\n"
    "  --listen SECONDS  listen this long, a whole number from 0 to 600\n"
    "                    (default 3; 0 skips the listening); --listen=SECONDS too\n"
    "  --pulse           give one pulse on the pad a run would pick: full strength\n"
    "                    on both motors for 100 ms\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Exits 0 when nothing stands in the way of a pulse, 1 when something does,\n"
    "2 on a wrong argument.\n";

struct Report {
    int problems = 0;

    void Add(const DoctorFinding &finding) {
        if (finding.text.empty())
            return;
        problems += finding.problem ? 1 : 0;
        std::printf("%s\n", finding.text.c_str());
        std::fflush(stdout);
    }
    void Add(const DoctorFindings &findings) {
        for (const DoctorFinding &finding : findings)
            Add(finding);
    }
};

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

int RunDoctor(int argc, char **argv) {
    DoctorOptions options;
    if (std::optional<int> status = ReadDoctorOptions(argc, argv, kUsage, options))
        return *status;

    Report report;
    DoctorServer *server = nullptr;
    const SoundServerFacts facts = ReadSoundServer(Clock::now() + kServerWait, &server);
    report.Add(ServerFinding(facts));

    WAVEFORMATEX format{};
    bool listenable = false;
    if (server) {
        const DoctorFinding output = OutputFinding(facts, format);
        report.Add(output);
        listenable = format.nSamplesPerSec != 0;
    }

    bool captureHung = false;
    if (options.listenSeconds == 0) {
        report.Add({false, "listening: skipped (--listen 0)"});
    } else if (!listenable) {
        report.Add({false, "listening: skipped: there is no output to listen to"});
    } else {
        const ListenCounts counts = ListenToDefaultOutput(options.listenSeconds, format);
        captureHung = !counts.ended && !counts.endedEarly;
        if (DoctorServerAnswers(server, Clock::now() + kRunWait)) {
            report.Add(ListeningFinding(options.listenSeconds, counts));
        } else {
            // A capture on a server that went away may go on polling, finding nothing.
            report.Add({true, "listening: the sound server went away while listening (it "
                              "stopped or restarted); a run started before then hears nothing "
                              "until Stop, then Start"});
            CloseDoctorServer(server);
            server = nullptr;
        }
    }

    report.Add(CheckGamepads("/"));
    report.Add(CheckRun(server, Clock::now() + kRunWait));
    CloseDoctorServer(server);
    if (options.pulse)
        report.Add(GiveDoctorPulse());

    if (report.problems == 0)
        report.Add({false, "doctor: nothing stands in the way of a pulse"});
    else
        report.Add({false, "doctor: " + std::to_string(report.problems) +
                               (report.problems == 1 ? " problem stands" : " problems stand") +
                               " in the way of a pulse"});
    const int status = report.problems == 0 ? 0 : 1;
    if (captureHung)
        _exit(status); // its thread still holds the capture: nothing may be torn down under it
    return status;
}
