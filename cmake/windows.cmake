# The Windows program, its resources and the tests that run under Wine.

set(QUORVEL_WIN_LIBS winhttp bcrypt ws2_32 secur32 crypt32 comctl32 comdlg32 shell32 ole32 winmm gdi32 user32 advapi32 kernel32)

# Each layer's platform code (the layers: CMakeLists.txt).
target_sources(quorvel_ground PRIVATE
    core/state_blocks.cpp
    core/wide_text.cpp
    core/screen_scale.cpp
)
target_sources(quorvel_engine PRIVATE
    # The decoder's other code pages go through the platform's conversion.
    mail/code_pages.cpp
    mail/winsock.cpp
    mail/tls_transport.cpp
    mail/certificate_check.cpp
    mail/chain_warm_up.cpp
    mail/server_lookup.cpp
    mail/account_check.cpp
    mail/check_socket.cpp
)
target_sources(quorvel_store PRIVATE
    config/registry_values.cpp
    config/password_store.cpp
    config/token_endpoint.cpp
    config/sign_in.cpp
    config/settings.cpp
    config/seen_store.cpp
    config/startup_entry.cpp
    config/account_import.cpp
)
target_sources(quorvel_interface PRIVATE
    tray/tray_icon.cpp
    tray/tray_menus.cpp
    tray/menu_names.cpp
    tray/alerts.cpp
    tray/user_presence.cpp
    tray/new_mail_notification.cpp
    tray/mail_sound.cpp
    tray/keyboard_light.cpp
    tray/mail_launch.cpp
    tray/menu_tip.cpp
    tray/mail_text_font.cpp
    filter/filter_dialog.cpp
    filter/quick_filter.cpp
    config/account_dialog.cpp
)
foreach(layer ${QUORVEL_LAYERS})
    target_compile_definitions(${layer} PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endforeach()
target_link_libraries(quorvel_ground PUBLIC ${QUORVEL_WIN_LIBS})

# The program's top: start-up and end, the message window, the tray's
# commands, the check cycle and its workers.
add_library(quorvel_app STATIC
    app/account_setup.cpp
    app/frame.cpp
    app/single_instance.cpp
    app/message_window.cpp
    app/check_cycle.cpp
    app/reconnect_pause.cpp
    app/check_worker.cpp
    app/tray_click.cpp
    app/session_events.cpp
    app/ongoing_failure.cpp
    app/network_watch.cpp
)
target_link_libraries(quorvel_app PUBLIC quorvel_interface wtsapi32 iphlpapi uuid)
target_compile_options(quorvel_app PRIVATE -Wall -Wextra -Wno-missing-field-initializers)

# Resources are an object library so the test programs carry them too.
add_library(quorvel_resources OBJECT res/quorvel.rc)
# windres's own dependency list misses the included templates and images.
file(GLOB QUORVEL_RESOURCE_INPUTS CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/res/*.rc ${CMAKE_CURRENT_SOURCE_DIR}/res/*.h
     ${CMAKE_CURRENT_SOURCE_DIR}/res/quorvel.manifest ${CMAKE_CURRENT_SOURCE_DIR}/res/images/*)
list(APPEND QUORVEL_RESOURCE_INPUTS ${CMAKE_BINARY_DIR}/generated/version.h)
set_property(SOURCE res/quorvel.rc APPEND PROPERTY OBJECT_DEPENDS ${QUORVEL_RESOURCE_INPUTS})

add_executable(quorvel WIN32 app/main.cpp $<TARGET_OBJECTS:quorvel_resources>)
target_link_libraries(quorvel PRIVATE quorvel_app)
# The shipped program carries no symbols: a third of the size.
target_link_options(quorvel PRIVATE $<$<CONFIG:Release>:-s>)

if(BUILD_TESTING)
    add_subdirectory(tests/win)
endif()

