# Read by cpack before it builds the package: the package's members are dated by
# SOURCE_DATE_EPOCH, which cpack reads from its environment; unless the caller set one, it is the
# source date the build was configured with.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_THRUMLET_SOURCE_DATE_EPOCH})
endif()
