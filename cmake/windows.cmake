# The Windows build, cross-compiled with MinGW-w64 (cmake/toolchains/): the core over the Windows
# side of the platform layer, the native dialog front-end Thrumlet.exe, and the core's tests,
# which run under Wine. No SDL, libpulse or Qt.

enable_language(RC)
add_compile_options(-Wall -Wextra)
add_compile_definitions(UNICODE _UNICODE)
