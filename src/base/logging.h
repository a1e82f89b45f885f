#pragma once
// The application log: one logger per target, all sharing the same outputs (the program gives them
// standard output and a size-limited file). Until then the loggers have no outputs, so earlier records are
// dropped.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

// spdlog formats every record with fmt's internal vformat_to<char>. fmt 9 builds it into its shared library
// but does not declare it there, so each file that logs would compile fmt's whole formatting engine again:
// seconds of compile time per file, for code the library already has. Only for GCC, which built the
// library: clang mangles this instantiation's dependent parameter type differently and would not find it.
#if !defined(FMT_HEADER_ONLY) && FMT_VERSION < 100000 && defined(__GNUC__) && !defined(__clang__)
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>,
                                              locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

namespace quillory::logs {

// Loggers by target; callable from any thread.
spdlog::logger& shell();           // quillory_desktop_lib
spdlog::logger& startup();         // quillory_desktop_lib::startup
spdlog::logger& bundle_manager();  // quillory_desktop_lib::bundle_manager
spdlog::logger& api_bridge();      // quillory_desktop_lib::api_bridge

// A logger for a library that forwards its own records (GLib, WebKit, ...), under its own target.
// Created on first use and kept for the life of the process.
spdlog::logger& for_target(std::string_view target);

// "[YYYY-MM-DD][HH:MM:SS][{target}][{LEVEL}] {message}" in UTC, without a line end.
// Read by scripts (scripts/demo_helpers/log_patterns.py) and by users' own tools: keep the format.
std::string format_record_line(std::chrono::system_clock::time_point time, std::string_view target,
                               spdlog::level::level_enum level, std::string_view message);

// The formatter every output uses: the line above plus "\n".
std::unique_ptr<spdlog::formatter> make_record_formatter();

// Replaces the outputs of every logger, existing and future. Call only while no other thread logs
// (at set-up, or in tests).
void install_sinks(std::vector<spdlog::sink_ptr> sinks);

}  // namespace quillory::logs
