// The doctor's tests, and the doctor itself when started with --be-doctor: the tests run the
// command in a child process of this very program, so that what they check is the code linked
// here (a deliberate break of it included), not only a copy built beside it.

#include <gtest/gtest.h>

#include <cstring>

#include "doctor_main.h"

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--be-doctor") == 0) {
        argv[1] = argv[0];
        return RunDoctor(argc - 1, argv + 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
