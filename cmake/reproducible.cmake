# Builds that give the same bytes wherever and whenever they run: no path of the source tree in
# the programs or their debug data, and every time stamp the last commit's (cmake/source-date.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/source-date.cmake)
thrumlet_source_date_epoch(THRUMLET_SOURCE_DATE_EPOCH ${PROJECT_SOURCE_DIR})

# A new commit changes the date, so git's record of where HEAD points makes CMake run again.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --path-format=absolute
                        --git-path HEAD --git-path logs/HEAD --git-path packed-refs
                OUTPUT_VARIABLE git_files OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result ERROR_QUIET)
if(result EQUAL 0 AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    string(REPLACE "\n" ";" git_files "${git_files}")
    foreach(git_file ${git_files})
        if(EXISTS ${git_file})
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_file})
        endif()
    endforeach()
endif()

# Source paths become relative to the tree: ./src/..., and ./build/<preset>/... for what the build
# generates.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
