# The Windows program, its resources and the tests that run under Wine.

set(QUORVEL_WIN_LIBS winhttp bcrypt ws2_32 secur32 crypt32 comctl32 comdlg32 shell32 ole32 winmm gdi32 user32 advapi32 kernel32)

# The decoder's other code pages go through the platform's conversion.
target_sources(quorvel_portable PRIVATE mail/code_pages.cpp)

add_library(quorvel_win STATIC
    core/state_blocks.cpp
    mail/winsock.cpp
    mail/tls_transport.cpp
    mail/certificate_check.cpp
    mail/chain_warm_up.cpp
    mail/server_lookup.cpp
    mail/account_check.cpp
    core/wide_text.cpp
    config/registry_values.cpp
    config/password_store.cpp
    config/token_endpoint.cpp
    config/sign_in.cpp
    config/settings.cpp
    config/seen_store.cpp
    config/startup_entry.cpp
    config/account_import.cpp
    core/frame.cpp
    core/single_instance.cpp
    core/message_window.cpp
    core/check_cycle.cpp
    core/check_worker.cpp
    tray/tray_icon.cpp
    tray/tray_menus.cpp
    tray/menu_names.cpp
    core/tray_click.cpp
    tray/alerts.cpp
    tray/user_presence.cpp
    tray/new_mail_notification.cpp
    tray/mail_sound.cpp
    tray/keyboard_light.cpp
    config/account_dialog.cpp
    tray/mail_launch.cpp
    filter/filter_dialog.cpp
    filter/quick_filter.cpp
    tray/menu_tip.cpp
    core/mail_text_font.cpp
    core/screen_scale.cpp
)
target_link_libraries(quorvel_win PUBLIC quorvel_portable ${QUORVEL_WIN_LIBS})
target_compile_definitions(quorvel_win PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_compile_options(quorvel_win PRIVATE -Wall -Wextra -Wno-missing-field-initializers)

# Resources are an object library so the test programs carry them too.
add_library(quorvel_resources OBJECT res/quorvel.rc)
# windres's own dependency list misses the included templates and images.
file(GLOB QUORVEL_RESOURCE_INPUTS CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/res/*.rc ${CMAKE_CURRENT_SOURCE_DIR}/res/*.h
     ${CMAKE_CURRENT_SOURCE_DIR}/res/quorvel.manifest ${CMAKE_CURRENT_SOURCE_DIR}/res/images/*)
list(APPEND QUORVEL_RESOURCE_INPUTS ${CMAKE_BINARY_DIR}/generated/version.h)
set_property(SOURCE res/quorvel.rc APPEND PROPERTY OBJECT_DEPENDS ${QUORVEL_RESOURCE_INPUTS})

add_executable(quorvel WIN32 core/main.cpp $<TARGET_OBJECTS:quorvel_resources>)
target_link_libraries(quorvel PRIVATE quorvel_win)
# The shipped program carries no symbols: a third of the size.
target_link_options(quorvel PRIVATE $<$<CONFIG:Release>:-s>)

if(BUILD_TESTING)
    add_subdirectory(tests/win)
endif()

# The login calls the token endpoint through a seam that the portable code
# declares and this build defines: a cycle of two static libraries.
target_link_libraries(quorvel_portable PUBLIC quorvel_win)
