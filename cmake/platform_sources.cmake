# The one place that picks the operating-system seams for the target platform: each header in src/platform
# has a _linux.cpp and a _windows.cpp implementation; the files without a suffix are shared logic.
set(_dir ${CMAKE_CURRENT_LIST_DIR}/../src/platform)
set(QUILLORY_PLATFORM_SHARED_SOURCES
  ${_dir}/command_line_quoting.cpp
  ${_dir}/handover_frame.cpp
  ${_dir}/http_client.cpp
  ${_dir}/http_status.cpp
  ${_dir}/instance_names.cpp
  ${_dir}/netstat_output.cpp
  ${_dir}/port_tools.cpp
  ${_dir}/process_tree.cpp
  ${_dir}/proxy_settings.cpp)
if(WIN32)
  set(QUILLORY_PLATFORM_SOURCES
    ${_dir}/atomic_file_windows.cpp
    ${_dir}/environment_windows.cpp
    ${_dir}/http_transport_windows.cpp
    ${_dir}/port_tools_windows.cpp
    ${_dir}/process_self_windows.cpp
    ${_dir}/process_tree_windows.cpp
    ${_dir}/process_windows.cpp
    ${_dir}/single_instance_windows.cpp
    ${_dir}/tcp_probe_windows.cpp
    ${_dir}/user_dirs_windows.cpp
    ${_dir}/win32_windows.cpp)
  set(QUILLORY_PLATFORM_SYSTEM_LIBRARIES winhttp ws2_32 shell32 ole32 user32)
else()
  set(QUILLORY_PLATFORM_SOURCES
    ${_dir}/atomic_file_linux.cpp
    ${_dir}/durable_files_linux.cpp
    ${_dir}/environment_linux.cpp
    ${_dir}/fd_io_linux.cpp
    ${_dir}/http_transport_linux.cpp
    ${_dir}/process_linux.cpp
    ${_dir}/process_self_linux.cpp
    ${_dir}/process_tree_linux.cpp
    ${_dir}/proc_net_linux.cpp
    ${_dir}/runtime_dir_linux.cpp
    ${_dir}/single_instance_linux.cpp
    ${_dir}/tcp_probe_linux.cpp
    ${_dir}/user_dirs_linux.cpp)
  set(QUILLORY_PLATFORM_SYSTEM_LIBRARIES)
endif()
list(APPEND QUILLORY_PLATFORM_SOURCES ${QUILLORY_PLATFORM_SHARED_SOURCES})
unset(_dir)
