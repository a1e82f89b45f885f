/*
 * Follows each download of a WebKit session from start to finish through its signals. An entry in
 * active_ is made when the download starts, gets its path when the destination is decided, and
 * goes when it finishes. The reserved path is held for that same span, so downloads running side
 * by side get different files.
 */
#include "shell/downloads.h"

#include "base/logging.h"

namespace quillory::shell {

DownloadSaver::DownloadSaver(WebKitNetworkSession* session, std::filesystem::path folder)
    : session_(g_object_ref(session)), folder_(std::move(folder)) {
  g_signal_connect(session_.get(), "download-started", G_CALLBACK(&DownloadSaver::on_started), this);
}

// The handlers carry a bare pointer to this object, so they must go before it does. Disconnecting
// happens while the members still hold their references to the session and the downloads.
DownloadSaver::~DownloadSaver() {
  g_signal_handlers_disconnect_by_data(session_.get(), this);
  for (const auto& [download, underway] : active_) g_signal_handlers_disconnect_by_data(download, this);
}

void DownloadSaver::on_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadSaver*>(data);
  // The reference keeps the download alive, so the pointer used as key cannot come to mean another
  // object.
  self->active_.emplace(download, Underway{.download = GObjectRef<WebKitDownload>(g_object_ref(download))});
  g_signal_connect(download, "decide-destination", G_CALLBACK(&DownloadSaver::on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(&DownloadSaver::on_failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(&DownloadSaver::on_finished), self);
}

gboolean DownloadSaver::on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
  auto* self = static_cast<DownloadSaver*>(data);
  auto path = self->folder_.reserve(suggested != nullptr ? suggested : "");
  if (!path) {
    logs::shell().error("could not save a download: {}", path.error());
    // No path was stored, so the release in on_finished gets an empty path and erases nothing.
    webkit_download_cancel(download);
    return TRUE;
  }
  self->active_[download].path = *path;
  // Should the name be taken after all by the time the file is made, the download fails instead of
  // replacing what is there.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path->c_str());
  return TRUE;
}

void DownloadSaver::on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto* self = static_cast<DownloadSaver*>(data);
  const auto found = self->active_.find(download);
  if (found == self->active_.end()) return;
  // WebKit emits "finished" after "failed" too. The mark stops on_finished from logging a save,
  // and the entry stays for it to clean up.
  found->second.failed = true;
  // Cancelled here, where the reason was logged.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  logs::shell().warn("the download {} failed: {}", found->second.path.string(), error->message);
}

void DownloadSaver::on_finished(WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DownloadSaver*>(data);
  const auto found = self->active_.find(download);
  if (found == self->active_.end()) return;
  if (!found->second.failed) logs::shell().info("saved a download as {}", found->second.path.string());
  self->folder_.release(found->second.path);
  // Disconnect first: erasing the entry may drop the last reference to the download.
  g_signal_handlers_disconnect_by_data(download, self);
  self->active_.erase(found);  // drops our reference
}

}  // namespace quillory::shell
