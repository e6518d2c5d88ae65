# The Windows build, cross-compiled with MinGW-w64 (cmake/toolchains/): the core from run/, audio/
# and pad/ over the Windows side of the platform layer, the native dialog front-end Thrumlet.exe,
# and the core's tests, which run under Wine.

enable_language(RC)
add_compile_options(-Wall -Wextra)
add_compile_definitions(UNICODE _UNICODE)

add_library(thrumlet_core STATIC)
target_include_directories(thrumlet_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_sources(thrumlet_core PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/coreaudio_win32.cpp)
target_link_libraries(thrumlet_core PUBLIC ole32 uuid avrt xinput9_1_0 user32)
add_subdirectory(src/run)
add_subdirectory(src/audio)
add_subdirectory(src/pad)

if(THRUMLET_BUILD_APP)
    add_subdirectory(src/app/win32)
endif()

if(THRUMLET_BUILD_TESTS)
    enable_testing()
    add_subdirectory(tests/windows)
endif()
