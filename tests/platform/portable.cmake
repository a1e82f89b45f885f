# The files of this folder's suite that need nothing of one platform: its CMakeLists.txt builds them with
# the rest, and cmake/windows_build.cmake builds them for the run under Wine. A portable test goes here only.
set(quillory_portable_tests durable_files_test.cpp handover_frame_test.cpp netstat_output_test.cpp platform_rules_test.cpp)
