# The Windows build, cross-compiled with MinGW-w64 (cmake/toolchains/): the core over the Windows
# side of the platform layer, the native dialog front-end Thrumlet.exe, and the core's tests,
# which run under Wine. No SDL, libpulse or Qt.

enable_language(RC)
add_compile_options(-Wall -Wextra)
add_compile_definitions(UNICODE _UNICODE)
# The linker writes SOURCE_DATE_EPOCH into the PE header's time stamp instead of the time of the
# link.
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK
             "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${THRUMLET_SOURCE_DATE_EPOCH}")
