# Build settings that would otherwise be constants in the code.
set(QUORVEL_SCRAMBLE_KEY "Qv7#mP2!xR9%kL4^tW6*bN3&zH8" CACHE STRING
    "Key of the legacy password scrambling (27 printable characters, no blank)")
set(QUORVEL_SCRAMBLE_OFFSETS "17;21;25" CACHE STRING
    "Offsets added to the octal digits of each position of a scrambled group (17 to 35)")
set(QUORVEL_SITE_ADDRESS "https://quorvel.invalid" CACHE STRING
    "Address of the maker's web site; its pages are /products/ and /products/quorvel/help/")

string(LENGTH "${QUORVEL_SCRAMBLE_KEY}" _key_length)
if(NOT _key_length EQUAL 27 OR QUORVEL_SCRAMBLE_KEY MATCHES "[ \"\\\\]")
    message(FATAL_ERROR "QUORVEL_SCRAMBLE_KEY must be 27 printable characters without blank, quote or backslash")
endif()
list(LENGTH QUORVEL_SCRAMBLE_OFFSETS _offset_count)
if(NOT _offset_count EQUAL 3)
    message(FATAL_ERROR "QUORVEL_SCRAMBLE_OFFSETS needs three values")
endif()
list(GET QUORVEL_SCRAMBLE_OFFSETS 0 _offset0)
list(GET QUORVEL_SCRAMBLE_OFFSETS 1 _offset1)
list(GET QUORVEL_SCRAMBLE_OFFSETS 2 _offset2)
foreach(_offset ${_offset0} ${_offset1} ${_offset2})
    if(_offset LESS 17 OR _offset GREATER 35)
        message(FATAL_ERROR "each scramble offset must lie between 17 and 35")
    endif()
endforeach()


# Signing in with a provider. A provider whose client id is empty cannot be
# chosen in this build. The ids come from registering the program with each
# provider as a desktop (installed, public-client) application.
set(QUORVEL_MICROSOFT_AUTHORIZE "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"
    CACHE STRING "The Microsoft identity platform's authorize endpoint")
set(QUORVEL_MICROSOFT_TOKEN "https://login.microsoftonline.com/common/oauth2/v2.0/token"
    CACHE STRING "The Microsoft identity platform's token endpoint")
set(QUORVEL_MICROSOFT_CLIENT_ID "" CACHE STRING
    "Application (client) id registered with the Microsoft identity platform; empty: no Microsoft sign-in")
set(QUORVEL_MICROSOFT_SCOPE
    "https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/IMAP.AccessAsUser.All offline_access openid email"
    CACHE STRING "Scopes asked of Microsoft")
# A build folder configured when the default asked for POP alone keeps that
# value in its cache; it takes the default that covers IMAP accounts too.
if(QUORVEL_MICROSOFT_SCOPE STREQUAL "https://outlook.office.com/POP.AccessAsUser.All offline_access openid email")
    set(QUORVEL_MICROSOFT_SCOPE
        "https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/IMAP.AccessAsUser.All offline_access openid email"
        CACHE STRING "Scopes asked of Microsoft" FORCE)
endif()
set(QUORVEL_GOOGLE_AUTHORIZE "https://accounts.google.com/o/oauth2/v2/auth"
    CACHE STRING "Google's authorize endpoint")
set(QUORVEL_GOOGLE_TOKEN "https://oauth2.googleapis.com/token"
    CACHE STRING "Google's token endpoint")
set(QUORVEL_GOOGLE_CLIENT_ID "" CACHE STRING
    "Client id of a Google 'Desktop app' OAuth client; empty: no Google sign-in")
set(QUORVEL_GOOGLE_CLIENT_SECRET "" CACHE STRING
    "The installed application's client secret Google issues with that id (not a secret)")
set(QUORVEL_GOOGLE_SCOPE "https://mail.google.com/ openid email"
    CACHE STRING "Scopes asked of Google")
foreach(_setting QUORVEL_MICROSOFT_AUTHORIZE QUORVEL_MICROSOFT_TOKEN QUORVEL_MICROSOFT_CLIENT_ID
        QUORVEL_MICROSOFT_SCOPE QUORVEL_GOOGLE_AUTHORIZE QUORVEL_GOOGLE_TOKEN
        QUORVEL_GOOGLE_CLIENT_ID QUORVEL_GOOGLE_CLIENT_SECRET QUORVEL_GOOGLE_SCOPE)
    if("${${_setting}}" MATCHES "[\"\\\\]")
        message(FATAL_ERROR "${_setting} must hold no quote or backslash")
    endif()
endforeach()

# The generated header keeps the quoting of the key out of the compiler's command line.
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)
# For scripts/release.sh, which names its files after it.
file(WRITE ${CMAKE_BINARY_DIR}/generated/version.txt "${QUORVEL_VERSION}\n")
include_directories(${CMAKE_BINARY_DIR}/generated)
set(QUORVEL_BUILD_DEFINITIONS "")
