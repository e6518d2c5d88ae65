// thrumlet-doctor's whole command: checks the sound, what plays, the gamepads and the run, one line
// a finding, and gives one pulse on request. It changes nothing on the machine: it sets no event,
// and drives a motor only for --pulse. What each platform checks its own way is behind
// doctor_system.h.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "doctor_main.h"

#include "doctor_listen.h"
#include "doctor_options.h"
#include "doctor_pads.h"
#include "doctor_report.h"
#include "doctor_system.h"

namespace {

constexpr char kUsageHead[] = "Usage: thrumlet-doctor [--listen SECONDS] [--pulse]\n"
                              "\n"
                              "Says why the gamepad stays still. It checks, one line a finding:\n";

constexpr char kUsageTail[] =
    "\n"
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
        PrintDoctorLine(finding.text);
    }
    void Add(const DoctorFindings &findings) {
        for (const DoctorFinding &finding : findings)
            Add(finding);
    }
};

} // namespace

int RunDoctor(int argc, char **argv) {
    DoctorOptions options;
    const std::string usage = std::string(kUsageHead) + kDoctorChecksUsage + kUsageTail;
    if (std::optional<int> status = ReadDoctorOptions(argc, argv, usage.c_str(), options))
        return *status;

    Report report;
    WAVEFORMATEX format{};
    report.Add(CheckSoundSystem(format));
    const bool listenable = format.nSamplesPerSec != 0;

    bool captureHung = false;
    if (options.listenSeconds == 0) {
        report.Add({false, "listening: skipped (--listen 0)"});
    } else if (!listenable) {
        report.Add({false, "listening: skipped: there is no output to listen to"});
    } else {
        const ListenCounts counts = ListenToDefaultOutput(options.listenSeconds, format);
        captureHung = !counts.ended && !counts.endedEarly;
        report.Add(ListeningFindingOnSystem(options.listenSeconds, counts));
    }

    report.Add(CheckGamepads("/"));
    report.Add(CheckRunOnSystem());
    CloseDoctorSystem();
    if (options.pulse)
        report.Add(GiveDoctorPulse());

    if (report.problems == 0)
        report.Add({false, "doctor: nothing stands in the way of a pulse"});
    else
        report.Add({false, "doctor: " + std::to_string(report.problems) +
                               (report.problems == 1 ? " problem stands" : " problems stand") +
                               " in the way of a pulse"});
    const int status = report.problems == 0 ? 0 : 1;
    FinishDoctorOnSystem();
    if (captureHung)
        std::_Exit(status); // its thread still holds the capture: nothing may be torn down under it
    return status;
}
