# What the Windows build makes today: the layers up to the start-up pipeline, and the tests that run
# under Wine. The libraries come from scripts/windows-deps.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Unicode Win32 calls only; windows.h without its min and max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
# The static libraries' own macros, set for every target: the layers share one precompiled header, which
# is usable only where the macros are the same.
add_compile_definitions(CURL_STATICLIB ZIP_STATIC)

add_subdirectory(src)

if(QUILLORY_BUILD_TESTS)
  set(_tests ${PROJECT_SOURCE_DIR}/tests)
  # The tests of shared logic, the same files as on Linux.
  add_executable(platform_rules_tests ${_tests}/platform/platform_rules_test.cpp
                 ${_tests}/platform/netstat_output_test.cpp ${_tests}/platform/handover_frame_test.cpp)
  target_link_libraries(platform_rules_tests PRIVATE quillory_platform GTest::gtest_main)
  # The Windows seams themselves, with a helper that plays the second process.
  add_executable(windows_test_helper ${_tests}/platform/windows/test_helper.cpp)
  target_link_libraries(windows_test_helper PRIVATE quillory_platform)
  add_executable(windows_platform_tests ${_tests}/platform/windows/platform_windows_test.cpp)
  target_link_libraries(windows_platform_tests PRIVATE quillory_platform GTest::gtest_main)
  add_dependencies(windows_platform_tests windows_test_helper)

  # The layers' own suites where they need nothing of Linux: the same files as there. What stays out
  # (fixtures that are Linux programs or Linux paths) is listed in the README's Tests section.
  add_library(quillory_test_support STATIC ${_tests}/support/log_capture.cpp)
  target_include_directories(quillory_test_support PUBLIC ${_tests})
  target_link_libraries(quillory_test_support PUBLIC quillory_base GTest::gtest GTest::gmock)
  target_precompile_headers(quillory_test_support PRIVATE ${QUILLORY_PCH_CORE} ${QUILLORY_PCH_TEST})
  function(quillory_windows_tests name library)
    list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/tests/)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE ${library} quillory_test_support GTest::gtest_main)
    target_precompile_headers(${name} REUSE_FROM quillory_test_support)
  endfunction()
  quillory_windows_tests(base_tests quillory_base base/logging_test.cpp base/utf8_test.cpp)
  quillory_windows_tests(bundle_manager_tests quillory_bundle_manager bundle_manager/manifest_test.cpp
                         bundle_manager/version_gate_test.cpp)
  quillory_windows_tests(api_bridge_tests quillory_api_bridge api_bridge/engine_command_test.cpp
                         api_bridge/health_answer_test.cpp)
  quillory_windows_tests(startup_tests quillory_startup startup/launcher_status_test.cpp startup/pipeline_test.cpp)
  # The update path and the engine with the real node.exe, against the Linux side's server.
  quillory_windows_tests(windows_update_engine_tests quillory_startup startup/windows/update_and_engine_test.cpp)
  unset(_tests)
endif()
