# The release's own checks, in the release build's tree (the scripts build and read
# build/default and build/windows-i686): tools/release.sh's four files made and opened, then the
# package and Thrumlet.exe built once more from the release's source tarball elsewhere and
# compared byte for byte. Each brings the release build's package and Thrumlet.exe up to date
# first, so either runs alone; the second needs the first's tarball. Both make or read the package,
# so they take the package's lock.
if(NOT THRUMLET_RELEASE_CHECKS OR NOT THRUMLET_BUILD_TESTS OR NOT THRUMLET_BUILD_APP
   OR NOT PROJECT_BINARY_DIR STREQUAL "${PROJECT_SOURCE_DIR}/build/default")
    return()
endif()

set(release_dir ${PROJECT_BINARY_DIR}/release-check)
add_test(NAME release_files
         COMMAND ${PROJECT_SOURCE_DIR}/tools/release-check.sh ${release_dir})
add_test(NAME reproducible_builds
         COMMAND ${PROJECT_SOURCE_DIR}/tools/reproducible-check.sh
                 ${release_dir}/thrumlet-${PROJECT_VERSION}.tar.gz
                 ${PROJECT_BINARY_DIR}/reproducible-check)
set_tests_properties(release_files PROPERTIES
                     LABELS package FIXTURES_SETUP release_tarball TIMEOUT 1800
                     RESOURCE_LOCK debian-package)
set_tests_properties(reproducible_builds PROPERTIES
                     LABELS package FIXTURES_REQUIRED release_tarball TIMEOUT 3600
                     RESOURCE_LOCK debian-package)
