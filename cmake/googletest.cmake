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
