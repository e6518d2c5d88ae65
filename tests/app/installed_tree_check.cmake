# Installs the build into a scratch prefix and checks what a desktop finds there: the four
# programs with their manual pages, the icon at every size, a valid desktop file and metainfo
# that validates against the tree.
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DAPP_ID=... -DDESKTOP_FILE_VALIDATE=...
#         -DAPPSTREAMCLI=... -P installed_tree_check.cmake

file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    file(REMOVE_RECURSE ${SCRATCH})
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected bin/thrumlet bin/thrumlet-doctor bin/thrumlet-rumble bin/thrumlet-scan
    share/man/man1/thrumlet.1.gz share/man/man1/thrumlet-doctor.1.gz
    share/man/man1/thrumlet-rumble.1.gz
    share/man/man1/thrumlet-scan.1.gz share/doc/thrumlet/copyright share/doc/thrumlet/changelog.gz
    share/applications/${APP_ID}.desktop
    share/metainfo/${APP_ID}.metainfo.xml share/icons/hicolor/scalable/apps/${APP_ID}.svg)
foreach(size 16 24 32 48 256)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
foreach(path ${expected})
    if(NOT EXISTS ${SCRATCH}/${path})
        message(SEND_ERROR "not installed: ${path}")
    endif()
endforeach()

execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${SCRATCH}/share/applications/${APP_ID}.desktop
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(SEND_ERROR "desktop-file-validate failed")
endif()
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net ${SCRATCH} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(SEND_ERROR "appstreamcli validate-tree failed")
endif()

file(REMOVE_RECURSE ${SCRATCH})
