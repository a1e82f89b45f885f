# What the Windows build makes: every layer, the program quillory.exe, and the tests that run under Wine.
# The libraries come from scripts/windows-deps.
include(${CMAKE_CURRENT_LIST_DIR}/windows_packages.cmake)
find_package(Threads REQUIRED)

# Unicode Win32 calls only; windows.h without its min and max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
# The static libraries' own macros, set for every target: the layers share one precompiled header, which
# is usable only where the macros are the same.
add_compile_definitions(CURL_STATICLIB ZIP_STATIC)

# The WebView2 SDK (scripts/fetch-webview2-sdk prints its folder): WebView2.h, and WebView2Loader.dll,
# which goes beside every executable that opens windows.
set(QUILLORY_WEBVIEW2_SDK "$ENV{QUILLORY_WEBVIEW2_SDK}" CACHE PATH
    "The Microsoft.Web.WebView2 package folder (printed by scripts/fetch-webview2-sdk)")
if(NOT EXISTS "${QUILLORY_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "QUILLORY_WEBVIEW2_SDK must name the WebView2 SDK; scripts/fetch-webview2-sdk prints it")
endif()
set(QUILLORY_WEBVIEW2_LOADER ${QUILLORY_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
# WebView2.h includes "EventToken.h", which mingw-w64 spells eventtoken.h; on a case-sensitive file system
# it needs a header of that name. Both are the SDK's and the system's, so they are system headers: our
# warnings are not theirs.
set(_compat ${PROJECT_BINARY_DIR}/generated/webview2-compat)
file(WRITE ${_compat}/EventToken.h "#pragma once\n#include <eventtoken.h>\n")
add_library(quillory_webview2_sdk INTERFACE)
target_include_directories(quillory_webview2_sdk SYSTEM INTERFACE ${QUILLORY_WEBVIEW2_SDK}/build/native/include ${_compat})
unset(_compat)

# The program's resources (icon, manifest, version information, launcher page), compiled into each
# executable that names them with quillory_windows_resources(<target>). The icon is made at build time
# from the PNG of icons/ with ImageMagick, in the six sizes a Windows icon group carries.
find_program(QUILLORY_CONVERT NAMES convert REQUIRED)
set(_generated ${PROJECT_BINARY_DIR}/generated/windows)
set(QUILLORY_ICO ${_generated}/quillory.ico)
add_custom_command(
  OUTPUT ${QUILLORY_ICO}
  COMMAND ${QUILLORY_CONVERT} ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png -define icon:auto-resize=256,64,48,32,24,16
          ${QUILLORY_ICO}
  DEPENDS ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png
  COMMENT "Making the Windows icon")
add_custom_target(quillory_windows_icon DEPENDS ${QUILLORY_ICO})
set(QUILLORY_MANIFEST ${PROJECT_SOURCE_DIR}/src/app/windows/quillory.manifest)
set(QUILLORY_LAUNCHER_DIR ${PROJECT_SOURCE_DIR}/launcher)
set(QUILLORY_ASSET_RESOURCES "")
foreach(_asset IN ITEMS index.html icon.png)
  string(HEX "/${_asset}" _name)
  string(TOUPPER "${_name}" _name)
  string(APPEND QUILLORY_ASSET_RESOURCES "A${_name} RCDATA \"${QUILLORY_LAUNCHER_DIR}/${_asset}\"\n")
endforeach()
set(QUILLORY_RESOURCE_SCRIPT ${_generated}/quillory.rc)
configure_file(${PROJECT_SOURCE_DIR}/src/app/windows/quillory.rc.in ${QUILLORY_RESOURCE_SCRIPT} @ONLY)
set_source_files_properties(${QUILLORY_RESOURCE_SCRIPT} PROPERTIES
  OBJECT_DEPENDS "${QUILLORY_ICO};${QUILLORY_MANIFEST};${QUILLORY_LAUNCHER_DIR}/index.html;${QUILLORY_LAUNCHER_DIR}/icon.png")
unset(_generated)
# With STANDIN_RUNTIME the executable goes into the stand-in runtime's folder of the tests instead, and
# loads the stand-in (tests/support/webview2_standin) as its WebView2Loader.dll.
set(QUILLORY_STANDIN_DIR ${PROJECT_BINARY_DIR}/webview2-standin)
function(quillory_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STANDIN_RUNTIME" "" "")
  target_sources(${target} PRIVATE ${QUILLORY_RESOURCE_SCRIPT})
  add_dependencies(${target} quillory_windows_icon)
  if(arg_STANDIN_RUNTIME)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUILLORY_STANDIN_DIR})
    add_dependencies(${target} webview2_standin)
  else()
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILLORY_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:${target}>)
  endif()
endfunction()

add_subdirectory(src)

# The program: a window program (no console), its page, icon, version and manifest among its resources.
add_executable(quillory WIN32 src/main.cpp)
target_link_libraries(quillory PRIVATE quillory_app)
quillory_windows_resources(quillory)

if(QUILLORY_BUILD_TESTS)
  set(_tests ${PROJECT_SOURCE_DIR}/tests)
  # The Windows seams themselves, with a helper that plays the second process.
  add_executable(windows_test_helper ${_tests}/platform/windows/test_helper.cpp)
  target_link_libraries(windows_test_helper PRIVATE quillory_platform)
  add_executable(windows_platform_tests ${_tests}/platform/windows/platform_windows_test.cpp
    ${_tests}/platform/windows/proxy_windows_test.cpp)
  target_link_libraries(windows_platform_tests PRIVATE quillory_platform GTest::gtest_main CURL::libcurl ws2_32 secur32)
  add_dependencies(windows_platform_tests windows_test_helper)

  # The layers' own suites where they need nothing of Linux: the files each test folder lists in its
  # portable.cmake, which its Linux suite builds too. What stays out (fixtures that are Linux programs or
  # Linux paths) is listed in docs/testing.md.
  add_library(quillory_test_support STATIC ${_tests}/support/log_capture.cpp)
  target_include_directories(quillory_test_support PUBLIC ${_tests})
  target_link_libraries(quillory_test_support PUBLIC quillory_base GTest::gtest GTest::gmock)
  target_precompile_headers(quillory_test_support PRIVATE ${QUILLORY_PCH_CORE} ${QUILLORY_PCH_TEST})
  function(quillory_portable_tests folder)
    include(${PROJECT_SOURCE_DIR}/tests/${folder}/portable.cmake)
    list(TRANSFORM quillory_portable_tests PREPEND ${PROJECT_SOURCE_DIR}/tests/${folder}/)
    add_executable(${folder}_tests ${quillory_portable_tests})
    target_link_libraries(${folder}_tests PRIVATE quillory_${folder} quillory_test_support GTest::gtest_main)
    target_precompile_headers(${folder}_tests REUSE_FROM quillory_test_support)
  endfunction()
  foreach(_folder IN ITEMS base platform bundle_manager api_bridge startup shell)
    quillory_portable_tests(${_folder})
  endforeach()
  # The update path and the engine with the real node.exe, against the Linux side's server.
  add_executable(windows_update_engine_tests ${_tests}/startup/windows/update_and_engine_test.cpp)
  target_link_libraries(windows_update_engine_tests PRIVATE quillory_startup quillory_test_support GTest::gtest_main)
  target_precompile_headers(windows_update_engine_tests REUSE_FROM quillory_test_support)
  # The stand-in WebView2 runtime, and the window run against it.
  add_subdirectory(${_tests}/support/webview2_standin ${PROJECT_BINARY_DIR}/webview2_standin_build)
  add_executable(shell_window_tests ${_tests}/shell/windows/window_test.cpp)
  target_include_directories(shell_window_tests PRIVATE ${_tests}/support)
  target_link_libraries(shell_window_tests PRIVATE quillory_shell GTest::gtest_main)
  quillory_windows_resources(shell_window_tests STANDIN_RUNTIME)
  # The program's window against it while its engine ends by itself. The engine's script is read under
  # Wine, where the Linux file system is drive Z:.
  add_executable(app_window_tests ${_tests}/app/windows/engine_watch_window_test.cpp)
  target_include_directories(app_window_tests PRIVATE ${_tests}/support)
  target_link_libraries(app_window_tests PRIVATE quillory_app GTest::gtest_main)
  target_compile_definitions(app_window_tests PRIVATE
    QUILLORY_ENGINE_FIXTURE="Z:${_tests}/api_bridge/fixtures/exits_on_request.js")
  quillory_windows_resources(app_window_tests STANDIN_RUNTIME)
  # The end-to-end run's hands on the program's window, and its default handler for addresses.
  add_executable(window_probe ${_tests}/shell/windows/window_probe.cpp)
  target_link_options(window_probe PRIVATE -municode)
  # The Windows shell without a WebView2 runtime, and the program's own resources.
  add_executable(shell_windows_tests ${_tests}/shell/windows/shell_windows_test.cpp)
  target_link_libraries(shell_windows_tests PRIVATE quillory_shell GTest::gtest_main)
  quillory_windows_resources(shell_windows_tests)
  # The program's guard between processes and its end with the session, with a helper that plays a start.
  add_executable(app_windows_test_helper ${_tests}/app/windows/app_test_helper.cpp)
  target_link_libraries(app_windows_test_helper PRIVATE quillory_app)
  add_executable(app_windows_tests ${_tests}/app/windows/app_windows_test.cpp)
  target_link_libraries(app_windows_tests PRIVATE quillory_app GTest::gtest_main)
  add_dependencies(app_windows_tests app_windows_test_helper)
  # The program pointed at a test's server, for the end-to-end run under Wine.
  add_executable(quillory_under_test ${_tests}/support/quillory_under_test.cpp)
  target_link_libraries(quillory_under_test PRIVATE quillory_app)
  quillory_windows_resources(quillory_under_test)
  unset(_tests)
endif()
