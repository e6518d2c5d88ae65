# GoogleTest for the tests: the installed package on Linux; for Windows it is built from the
# sources Debian ships, which name their targets the same (GTest::gtest, GTest::gtest_main).
include(GoogleTest)
if(WIN32)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()

# thrumlet_test_headers(<target> [<header>...]): GoogleTest's header, the standard headers the
# tests share and any others named (a program's Qt headers), parsed once per test program
# instead of once per test file, which is most of what a test file costs to compile. Only test
# programs get it: what is shipped compiles as it always did.
function(thrumlet_test_headers target)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono>
                              <functional> <memory> <mutex> <string> <thread> <vector> ${ARGN})
endfunction()
