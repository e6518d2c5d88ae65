# GoogleTest for the tests: the installed package on Linux; for Windows it is built from the
# sources Debian ships, which name their targets the same (GTest::gtest, GTest::gtest_main).
include(GoogleTest)

# thrumlet_test_code(<target>): code that only tests (the test programs, the doubles, GoogleTest
# itself on Windows) is compiled at -Og in the optimised builds, which takes about half the time
# of the release build's -O3; the code it tests keeps the build's own flags, and no test measures
# its own speed.
function(thrumlet_test_code target)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Og>)
endfunction()

# thrumlet_test_program(<target> [<header>...]): a test program's test code (above), with
# GoogleTest's header and the standard headers the tests share parsed once a build instead of
# once per test file, which is most of what a test file costs to compile. A program that names
# headers of its own (its Qt headers) parses them once for itself. Only test programs get it:
# what is shipped compiles as it always did.
set(thrumlet_shared_test_headers <gtest/gtest.h> <algorithm> <atomic> <chrono> <functional>
    <memory> <mutex> <string> <thread> <vector>)
function(thrumlet_test_program target)
    thrumlet_test_code(${target})
    if(ARGN)
        target_precompile_headers(${target} PRIVATE ${thrumlet_shared_test_headers} ${ARGN})
    else()
        target_precompile_headers(${target} REUSE_FROM thrumlet_test_headers)
        target_compile_definitions(${target} PRIVATE _REENTRANT)
    endif()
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

# The shared headers, compiled once with the flags every test program has: the core's,
# GoogleTest's and SDL's _REENTRANT (which the programs that start a virtual pad get from SDL, and
# the others from thrumlet_test_program). A program whose flags differed would parse the headers
# itself, and -Winvalid-pch (which CMake adds) would say so.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/thrumlet_test_headers.cpp CONTENT "")
add_library(thrumlet_test_headers OBJECT ${CMAKE_BINARY_DIR}/thrumlet_test_headers.cpp)
target_link_libraries(thrumlet_test_headers PRIVATE thrumlet_core GTest::gtest)
target_compile_definitions(thrumlet_test_headers PRIVATE _REENTRANT)
thrumlet_test_code(thrumlet_test_headers)
target_precompile_headers(thrumlet_test_headers PRIVATE ${thrumlet_shared_test_headers})
