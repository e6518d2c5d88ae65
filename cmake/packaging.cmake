# What a Debian package needs beside the programs: a manual page for each, the copyright notice
# and a compressed changelog; then CPack's Debian generator, which builds
# thrumlet_<version>_<arch>.deb with its dependencies worked out from the binaries:
#   cpack --config build/default/CPackConfig.cmake -B build/default/package
# (tools/package-check.sh builds, lints, installs and removes it).

set(THRUMLET_MAINTAINER "The Thrumlet developers <thrumlet@users.noreply.github.com>")
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/thrumlet)
set(generated ${PROJECT_BINARY_DIR}/data)

# Compressed reproducibly (no name or time stamp inside), as Debian wants manual pages and
# changelogs.
find_program(GZIP gzip REQUIRED)
function(thrumlet_gzip source target)
    add_custom_command(OUTPUT ${target}
                       COMMAND ${GZIP} -9nc ${source} > ${target}
                       DEPENDS ${source} VERBATIM)
endfunction()

set(compressed)
set(manual_pages)
foreach(program thrumlet thrumlet-doctor thrumlet-rumble thrumlet-scan)
    configure_file(${PROJECT_SOURCE_DIR}/data/man/${program}.1 ${generated}/man/${program}.1 @ONLY)
    thrumlet_gzip(${generated}/man/${program}.1 ${generated}/man/${program}.1.gz)
    list(APPEND manual_pages ${generated}/man/${program}.1.gz)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${generated}/changelog @ONLY)
thrumlet_gzip(${generated}/changelog ${generated}/changelog.gz)
add_custom_target(thrumlet_docs ALL DEPENDS ${manual_pages} ${generated}/changelog.gz)

install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${generated}/changelog.gz
        DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME thrumlet)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME thrumlet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY thrumlet)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped in the staging tree, of the notes and compiler versions too.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip-staged-programs.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT ${THRUMLET_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${THRUMLET_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every member of the package carries the source date as its time (cpack-project-config.cmake).
set(CPACK_THRUMLET_SOURCE_DATE_EPOCH ${THRUMLET_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-project-config.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rumble a gamepad on the noisy parts of what the computer plays")
# CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "While it runs, Thrumlet records what the default output device plays, scans
each 5 ms packet, and answers each packet that sets it off with a 100 ms
full-strength pulse on both motors of the first gamepad. The scan answers the
sign of the signal flickering between nearly equal values - noise-like sound
such as hiss, a recording's noise floor, hi-hat- and sibilant-like noise - at
any loudness; smooth sound such as bass and low or middle tones does not set
it off.
.
thrumlet-rumble asks a running Thrumlet for one pulse; thrumlet-scan forecasts
when Thrumlet would rumble for a sound file, without a gamepad; thrumlet-doctor
says why the gamepad stays still.")
include(CPack)
