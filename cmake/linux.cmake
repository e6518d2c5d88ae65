# The Linux build: the platform layer over SDL and PulseAudio, the Qt window, and the Debian
# package's settings.

include(GNUInstallDirs)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SDL2 REQUIRED)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)

add_compile_options(-Wall -Wextra)
# The release build is hardened as Debian builds its packages: checked string and memory
# functions, and a relocation table made read-only before the program runs.
add_compile_definitions($<$<CONFIG:Release>:_FORTIFY_SOURCE=2>)
add_link_options($<$<CONFIG:Release>:LINKER:-z,relro,-z,now>)
