#pragma once
// The command line of quillory-bundle: one subcommand per job of a bundle maker.

#include <ostream>
#include <span>
#include <string>

namespace quillory::bundle_tool {

// Runs the subcommand named by args[0] with the rest of the arguments. What the user asked for goes to
// `out`, messages and errors to `err`. Returns the process exit status: 0 on success, 1 when the job
// failed, 2 for a usage error.
int run_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace quillory::bundle_tool
