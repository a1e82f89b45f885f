#pragma once
// What the stress tests share: engine bundles with many files, the check that a folder holds exactly a
// bundle's files, and a process's open descriptors and resident memory.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillory::testing {

using BundleFiles = std::map<std::string, std::string>;

// A server.js that answers the health check as `version`, plus `extra_files` small files spread over
// folders of a hundred.
BundleFiles engine_bundle_files(const std::string& version, int extra_files);

// Exactly these files with these bytes below `dir`, and no other file.
::testing::AssertionResult holds_exactly(const std::filesystem::path& dir, const BundleFiles& files);

struct ProcessFigures {
  std::size_t open_descriptors = 0;
  std::uint64_t resident_kib = 0;
  std::vector<std::string> descriptor_targets;  // what each descriptor refers to, sorted
};

// The targets in `after` that `before` did not have, one per line.
std::string new_descriptors(const ProcessFigures& before, const ProcessFigures& after);

// From /proc: the number of open descriptors and VmRSS of the process.
ProcessFigures process_figures(pid_t pid);

}  // namespace quillory::testing
