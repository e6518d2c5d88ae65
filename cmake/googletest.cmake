# GoogleTest for the tests: the installed package on Linux; for Windows it is built from the
# sources Debian ships, which name their targets the same (GTest::gtest, GTest::gtest_main).
include(GoogleTest)

# thrumlet_test_code(<target>): code that only tests (the test programs, the doubles, GoogleTest
# itself on Windows) is compiled at -Og in the release builds, which takes about half the time of
# their -O3; the code it tests keeps the build's own flags, and no test measures its own speed.
function(thrumlet_test_code target)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Og>)
endfunction()

# thrumlet_test_program(<target> [<header>...]): a test program's test code (above), with
# GoogleTest's header, the standard headers the tests share and any others named (a program's Qt
# headers) parsed once per test program instead of once per test file, which is most of what a
# test file costs to compile. Only test programs get it: what is shipped compiles as it always did.
function(thrumlet_test_program target)
    thrumlet_test_code(${target})
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono>
                              <functional> <memory> <mutex> <string> <thread> <vector> ${ARGN})
endfunction()

if(WIN32)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(target IN ITEMS gtest gtest_main)
        thrumlet_test_code(${target})
    endforeach()
else()
    find_package(GTest REQUIRED)
endif()
