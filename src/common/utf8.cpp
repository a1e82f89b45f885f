#include "common/utf8.h"

#include <glib.h>

namespace quillory {

std::string make_valid_utf8(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string display_path(const std::filesystem::path& path) { return make_valid_utf8(path.native()); }

}  // namespace quillory
