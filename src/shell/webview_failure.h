#pragma once
// Why a window cannot have its webview: a kind that code and tests branch on, beside the text users read.
// Windows only in use (the WebView2 runtime may be missing or too old); the header itself is portable.

#include <string>

namespace quillory::shell {

enum class WebViewFailureKind {
  runtime_missing,  // no WebView2 runtime is installed
  runtime_too_old,  // the installed runtime lacks what the shell calls
  other,            // anything else; the text says what
};

struct WebViewFailure {
  WebViewFailureKind kind = WebViewFailureKind::other;
  std::string text;  // with the failing step's label in front
};

}  // namespace quillory::shell
