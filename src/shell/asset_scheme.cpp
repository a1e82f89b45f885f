/*
 * Answers webview requests on the local scheme from the embedded assets. Registration gives the
 * context a handler and a share of the table; for each request the handler checks the host,
 * resolves the path and finishes with either the asset's bytes or a not-found error.
 */
#include "shell/asset_scheme.h"

#include <string>

#include "base/url.h"
#include "shell/gobject_ref.h"
#include "shell/page_access.h"

namespace quillory::shell {
namespace {

void not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<std::shared_ptr<const AssetTable>*>(data);
  const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  // A null table is caught here, before the lambda below dereferences it.
  if (!assets || !url || url->host != kLocalHost) {
    not_found(request);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const auto path = resolve_asset_path(raw_path != nullptr ? raw_path : "/",
                                       [&](std::string_view candidate) { return assets->contains(candidate); });
  GBytes* bytes = path ? assets->lookup(*path) : nullptr;
  if (bytes == nullptr) {
    not_found(request);
    return;
  }
  const GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The type follows the resolved path, not the requested one: "/about" answered by "/about.html"
  // is sent as text/html.
  const std::string type(mime_type_for(*path));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes)), type.c_str());
  // The stream holds its own reference to the bytes, so the one from lookup can go.
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets) {
  // The context owns this heap-allocated shared_ptr, which keeps the table alive until the destroy
  // callback deletes it.
  webkit_web_context_register_uri_scheme(
      context, std::string(kLocalScheme).c_str(), &serve, new std::shared_ptr<const AssetTable>(std::move(assets)),
      [](gpointer data) { delete static_cast<std::shared_ptr<const AssetTable>*>(data); });
}

}  // namespace quillory::shell
