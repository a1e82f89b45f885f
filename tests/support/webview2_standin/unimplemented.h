#pragma once
// What the generated stubs (make_stubs.py) do for the calls the stand-in does not implement: record them,
// so a test sees the shell rely on something the stand-in cannot show.

#include <windows.h>

#include <WebView2.h>

namespace quillory::standin {

// Records the call and answers E_NOTIMPL.
HRESULT unimplemented(const char* call);
// Accepts an event registration the stand-in never raises, as the runtime accepts every registration.
HRESULT registered_unraised(const char* call, EventRegistrationToken* token);

}  // namespace quillory::standin
