# The program's version, from git. A tag vMAJOR.MINOR.PATCH (a pre-release
# suffix such as -rc1 allowed) on the commit built names a release; any other
# commit builds "<version of the newest tag it descends from, else the
# project's>-dev+<commit>", so that no build passes for a release it is not.
# QUORVEL_VERSION_OVERRIDE, when set, is taken as it stands (a source tree
# without git).
set(QUORVEL_VERSION_OVERRIDE "" CACHE STRING "Version to build instead of the one git gives")

find_package(Git QUIET)
set(_git_ok FALSE)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _result ERROR_QUIET)
    if(_result EQUAL 0)
        set(_git_ok TRUE)
    endif()
endif()

set(QUORVEL_TAG "")
if(QUORVEL_VERSION_OVERRIDE)
    set(QUORVEL_VERSION "${QUORVEL_VERSION_OVERRIDE}")
elseif(_git_ok)
    # A commit or a new tag must configure again, or the build would keep
    # naming the old commit.
    foreach(_what HEAD logs/HEAD packed-refs refs/tags)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${_what}
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(EXISTS "${_path}")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_path}")
        endif()
    endforeach()
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --exact-match --match "v[0-9]*" HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE QUORVEL_TAG OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _result ERROR_QUIET)
    if(_result EQUAL 0)
        string(SUBSTRING "${QUORVEL_TAG}" 1 -1 QUORVEL_VERSION)
    else()
        set(QUORVEL_TAG "")
        execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --abbrev=0 --match "v[0-9]*" HEAD
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE _newest OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE _result ERROR_QUIET)
        set(_base "${PROJECT_VERSION}")
        if(_result EQUAL 0 AND _newest MATCHES "^v([0-9]+\\.[0-9]+\\.[0-9]+)")
            set(_base "${CMAKE_MATCH_1}")
        endif()
        string(SUBSTRING "${_commit}" 0 10 _short)
        set(QUORVEL_VERSION "${_base}-dev+${_short}")
    endif()
else()
    set(QUORVEL_VERSION "${PROJECT_VERSION}-dev+unknown")
endif()

# The numbers are 16-bit words in the version resource.
if(NOT QUORVEL_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
    message(FATAL_ERROR "version \"${QUORVEL_VERSION}\" (tag \"${QUORVEL_TAG}\") is not MAJOR.MINOR.PATCH[-PRE][+BUILD]")
endif()
set(QUORVEL_VERSION_MAJOR ${CMAKE_MATCH_1})
set(QUORVEL_VERSION_MINOR ${CMAKE_MATCH_2})
set(QUORVEL_VERSION_PATCH ${CMAKE_MATCH_3})
set(_suffix "${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
foreach(_number ${QUORVEL_VERSION_MAJOR} ${QUORVEL_VERSION_MINOR} ${QUORVEL_VERSION_PATCH})
    if(_number GREATER 65535)
        message(FATAL_ERROR "version \"${QUORVEL_VERSION}\": each number must be at most 65535")
    endif()
endforeach()
# A development build or a release candidate is marked as a pre-release in
# the file's properties.
if(_suffix)
    set(QUORVEL_VERSION_FLAGS VS_FF_PRERELEASE)
else()
    set(QUORVEL_VERSION_FLAGS 0)
endif()
# In a web address the build part's "+" would read as a blank.
string(REPLACE "+" "%2B" QUORVEL_VERSION_IN_ADDRESS "${QUORVEL_VERSION}")
