#pragma once
// Files that pages offer for download: saved to one folder under the name the page suggests, never over
// an existing file. Lives on the user-interface thread only.

#include <filesystem>
#include <map>

#include <webkit/webkit.h>

#include "shell/download_names.h"
#include "shell/gobject_ref.h"

namespace quillory::shell {

class DownloadSaver {
 public:
  // Watches every download of the session for as long as this object lives.
  DownloadSaver(WebKitNetworkSession* session, std::filesystem::path folder);
  ~DownloadSaver();
  DownloadSaver(const DownloadSaver&) = delete;
  DownloadSaver& operator=(const DownloadSaver&) = delete;

 private:
  static void on_started(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);

  struct Underway {
    GObjectRef<WebKitDownload> download;  // held until it finishes
    std::filesystem::path path;           // empty until chosen
    bool failed = false;
  };

  GObjectRef<WebKitNetworkSession> session_;
  DownloadFolder folder_;
  std::map<WebKitDownload*, Underway> active_;
};

}  // namespace quillory::shell
