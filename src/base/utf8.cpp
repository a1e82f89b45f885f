#include "base/utf8.h"

#include <glib.h>

namespace quillory {

bool is_valid_utf8(std::string_view bytes) {
  // GLib's check stops at a NUL byte, which UTF-8 allows; check the pieces between them instead.
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, nul);
    if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return true;
}

std::string make_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string display_path(const std::filesystem::path& path) { return make_valid_utf8(path.native()); }

}  // namespace quillory
