/*
 * Builds bundle contents as a map from relative path to bytes, checks a folder against such a map,
 * and samples a process through /proc. One map can both fill a bundle and verify what was unpacked
 * from it, so its keys are relative to the bundle's root and use forward slashes. Two samples of a
 * process are compared by their descriptor targets, which works because sampling leaves them
 * sorted.
 */
#include "stress_fixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace quillory::testing {

namespace fs = std::filesystem;

BundleFiles engine_bundle_files(const std::string& version, int extra_files) {
  BundleFiles files{{"server.js",
                     "require('node:http').createServer((req, res) => res.end(JSON.stringify("
                     "{ data: { app: 'quillory', bundleVersion: '" +
                         version +
                         "' } })))"
                         ".listen(Number(process.env.PORT), process.env.HOSTNAME);\n"}};
  for (int i = 0; i < extra_files; ++i) {
    std::string text;
    // The last number runs 0, 919, 838, 757 over the four lines; nothing here is random, so the
    // same arguments give the same bytes.
    for (int line = 0; line < 4; ++line)
      text += version + " file " + std::to_string(i) + " line " + std::to_string(line * 7919 % 1000) + "\n";
    // Integer division picks the folder: file 199 becomes lib/part1/module199.js.
    files["lib/part" + std::to_string(i / 100) + "/module" + std::to_string(i) + ".js"] = text;
  }
  return files;
}

::testing::AssertionResult holds_exactly(const fs::path& dir, const BundleFiles& files) {
  std::set<std::string> seen;
  std::error_code ec;
  // Stepping with increment(ec) reports a failure through ec instead of throwing. A missing folder
  // or a failed step ends the loop and is told apart from a complete listing by the check of ec
  // below.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = fs::relative(it->path(), dir).generic_string();
    const auto expected = files.find(name);
    if (expected == files.end()) return ::testing::AssertionFailure() << dir << " holds an unexpected " << name;
    std::ifstream in(it->path(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) != expected->second) {
      return ::testing::AssertionFailure() << name << " in " << dir << " differs";
    }
    seen.insert(name);
  }
  if (ec) return ::testing::AssertionFailure() << "cannot list " << dir << ": " << ec.message();
  // Each name seen is a key of files, so a differing count can only be a smaller one and the
  // subtraction cannot wrap.
  if (seen.size() != files.size()) {
    return ::testing::AssertionFailure() << dir << " lacks " << files.size() - seen.size() << " of " << files.size()
                                         << " files";
  }
  return ::testing::AssertionSuccess();
}

ProcessFigures process_figures(pid_t pid) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  ProcessFigures figures;
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++figures.open_descriptors;
    std::error_code link_ec;
    // A descriptor may be closed between the listing and this read; it still counts, with an empty
    // target.
    figures.descriptor_targets.push_back(fs::read_symlink(it->path(), link_ec).string());
  }
  std::sort(figures.descriptor_targets.begin(), figures.descriptor_targets.end());
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) std::istringstream(line.substr(6)) >> figures.resident_kib;
  }
  return figures;
}

std::string new_descriptors(const ProcessFigures& before, const ProcessFigures& after) {
  std::vector<std::string> added;
  // Repeats count: with two descriptors on /dev/null before and three after, one is reported. Both
  // lists must be sorted.
  std::set_difference(after.descriptor_targets.begin(), after.descriptor_targets.end(),
                      before.descriptor_targets.begin(), before.descriptor_targets.end(), std::back_inserter(added));
  std::string text;
  for (const auto& target : added) text += target + "\n";
  return text;
}

}  // namespace quillory::testing
