# The one time every time stamp of a build stands for: SOURCE_DATE_EPOCH when it is set, else the
# time of the last commit, from git in a clone and from cmake/source-date-epoch in a tarball that
# git archive made (which writes the commit's time into that file); the time of configuring, with
# a warning, when there is none of these.
#   thrumlet_source_date_epoch(<variable> <source directory>)
function(thrumlet_source_date_epoch variable source_dir)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epoch $ENV{SOURCE_DATE_EPOCH})
    else()
        file(STRINGS ${source_dir}/cmake/source-date-epoch epoch LIMIT_COUNT 1)
        if(NOT epoch MATCHES "^[0-9]+$")
            execute_process(COMMAND git -C ${source_dir} log -1 --format=%ct
                            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                            RESULT_VARIABLE result ERROR_QUIET)
            if(NOT result EQUAL 0)
                set(epoch "")
            endif()
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        message(WARNING "No source date (neither SOURCE_DATE_EPOCH, nor a git clone, nor a tarball "
                        "that git archive made): the build is dated now and will not repeat")
        string(TIMESTAMP epoch "%s" UTC)
    endif()
    set(${variable} ${epoch} PARENT_SCOPE)
endfunction()
