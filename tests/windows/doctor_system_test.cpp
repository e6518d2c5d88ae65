// The doctor's look at the run on Windows, against the system's own named objects: what it says
// for each thing "VIB_EVENT" may be in this session, and that looking sets nothing. Each test
// program runs in a Wine session of its own, so the name is this test's alone.

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <ostream>
#include <string>

#include "doctor_system.h"

namespace {

struct RunCase {
    const char *name;
    // Makes what holds the name and returns its handle; empty for nothing.
    std::function<HANDLE()> make;
    bool isEvent;
    bool problem;
    const char *startsWith;
};

void PrintTo(const RunCase &c, std::ostream *out) {
    *out << c.name;
}

HANDLE RunsEvent() {
    return CreateEventW(nullptr, FALSE, FALSE, L"VIB_EVENT");
}

const RunCase kRunCases[] = {
    {"Nothing", {}, false, false, "run: none is active; start Thrumlet and press Start"},
    {"RunsEvent", RunsEvent, true, false, "run: active; "},
    {"Mutex", [] { return CreateMutexW(nullptr, FALSE, L"VIB_EVENT"); }, false, true,
     "run: another program holds the name VIB_EVENT for something that is not an event"},
};

class DoctorRunOnWindows : public ::testing::TestWithParam<RunCase> {};

TEST_P(DoctorRunOnWindows, SaysWhatHoldsTheNameAndSetsNothing) {
    const RunCase &c = GetParam();
    HANDLE holder = c.make ? c.make() : nullptr;
    if (c.make)
        ASSERT_NE(holder, nullptr) << "could not make the " << c.name;

    const DoctorFindings findings = CheckRunOnSystem();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].problem, c.problem) << findings[0].text;
    EXPECT_EQ(findings[0].text.rfind(c.startsWith, 0), 0u) << findings[0].text;

    if (holder) {
        // Not set: a run's pulse worker would have pulsed for it.
        if (c.isEvent)
            EXPECT_EQ(WaitForSingleObject(holder, 0), WAIT_TIMEOUT) << "the doctor set the event";
        CloseHandle(holder);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, DoctorRunOnWindows, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
