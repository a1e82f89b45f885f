#pragma once
// The page assets embedded in the program, looked up by their path ("/index.html").

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <gio/gio.h>
#endif

namespace quillory::shell {

// The asset path a request is answered with: the path itself when it exists, else the path with ".html"
// appended, else "/index.html"; nullopt when not even that exists.
std::optional<std::string> resolve_asset_path(std::string_view request_path,
                                              const std::function<bool(std::string_view path)>& exists);

// The content type sent with an asset, from its name.
std::string_view mime_type_for(std::string_view path);

#ifdef _WIN32
// The assets among a module's resources: RCDATA resources named by "A" and the upper-case hexadecimal
// digits of their path's bytes ("/index.html" is A2F696E6465782E68746D6C).
class AssetTable {
 public:
  explicit AssetTable(HMODULE module) : module_(module) {}

  bool contains(std::string_view path) const;
  // The asset's bytes, mapped with the module for as long as it is loaded; nullopt when there is none.
  std::optional<std::string_view> lookup(std::string_view path) const;

 private:
  HMODULE module_;
};
#else
// A compiled GResource bundle whose files sit below one prefix: "/index.html" is "{prefix}/index.html".
class AssetTable {
 public:
  // The table keeps its own reference to the resource.
  AssetTable(GResource* resource, std::string prefix);
  ~AssetTable();
  AssetTable(const AssetTable&) = delete;
  AssetTable& operator=(const AssetTable&) = delete;

  bool contains(std::string_view path) const;
  // The asset's bytes (a new reference), or nullptr when there is none.
  GBytes* lookup(std::string_view path) const;

 private:
  std::string resource_path(std::string_view path) const;
  GResource* resource_;
  std::string prefix_;
};
#endif

}  // namespace quillory::shell
