// active.json as a crash, another program or a user may have left it.

#include <cstddef>
#include <cstdint>

#include "bundle_manager/bundle_store.h"
#include "fuzz_check.h"

using namespace quillory;
using quillory::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pointer = bundle_manager::parse_active_pointer(fuzz::as_text(data, size));
  if (!pointer) return 0;
  // Both texts came from JSON strings, so they are UTF-8 and the written form keeps them exactly.
  auto again =
      bundle_manager::parse_active_pointer(bundle_manager::render_active_pointer(pointer->version, pointer->path));
  require(again.has_value() && *again == *pointer, "a written pointer reads back unchanged");
  return 0;
}
