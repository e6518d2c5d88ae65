/*
 * Fills the doctor's options by handing the tools' shared reader a table of two entries, whose
 * callbacks write straight into the caller's struct.
 */
#include "doctor_options.h"

#include <string>
#include <vector>

#include "tool_options.h"

std::optional<int> ReadDoctorOptions(int argc, char **argv, const char *usage,
                                     DoctorOptions &options) {
    const ToolCommand command{
        "thrumlet-doctor",
        usage,
        {{"listen", 0, "a whole number of seconds from 0 to 600",
          [&](const std::string &value) {
              const std::optional<long> seconds = WholeNumberIn(value, 0, kLongestListen);
              // When no number comes back, listenSeconds keeps its earlier value and the callback
              // returns false.
              if (seconds)
                  options.listenSeconds = uint32_t(*seconds);
              return seconds.has_value();
          }},
         {"pulse", 0, nullptr, [&](const std::string &) { return options.pulse = true; }}},
        0};
    std::vector<std::string> operands;
    return ReadToolArguments(command, argc, argv, operands);
}
