// quillory-bundle: makes signing keys, packs engine bundles and writes their update manifests.

#include <iostream>
#include <string>
#include <vector>

#include "bundle_tool/cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return quillory::bundle_tool::run_cli(args, std::cout, std::cerr);
}
