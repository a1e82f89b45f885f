# What the Windows build makes today: the platform library and the tests that run under Wine.
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/platform_sources.cmake)
# With the one shared piece the HTTP client needs.
add_library(quillory_platform STATIC ${QUILLORY_PLATFORM_SOURCES} ${PROJECT_SOURCE_DIR}/src/common/url.cpp)
target_include_directories(quillory_platform PUBLIC ${PROJECT_SOURCE_DIR}/src)
# Unicode Win32 calls only; windows.h without its min and max macros.
target_compile_definitions(quillory_platform PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
target_link_libraries(quillory_platform PUBLIC CURL::libcurl fmt::fmt Threads::Threads ${QUILLORY_PLATFORM_SYSTEM_LIBRARIES})

if(QUILLORY_BUILD_TESTS)
  set(_tests ${PROJECT_SOURCE_DIR}/tests)
  # The tests of shared logic, the same files as on Linux.
  add_executable(platform_rules_tests ${_tests}/platform/platform_rules_test.cpp
                 ${_tests}/platform/netstat_output_test.cpp)
  target_link_libraries(platform_rules_tests PRIVATE quillory_platform GTest::gtest_main)
  # The Windows seams themselves, with a helper that plays the second process.
  add_executable(windows_test_helper ${_tests}/platform/windows/test_helper.cpp)
  target_link_libraries(windows_test_helper PRIVATE quillory_platform)
  add_executable(windows_platform_tests ${_tests}/platform/windows/platform_windows_test.cpp)
  target_link_libraries(windows_platform_tests PRIVATE quillory_platform GTest::gtest_main)
  add_dependencies(windows_platform_tests windows_test_helper)
  unset(_tests)
endif()
