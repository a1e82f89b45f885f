#pragma once
// The Windows pieces of the ground layer, under the platform layer's own name for them.

#include "base/win32.h"

namespace quillory::platform {

namespace win32 = quillory::win32;

}  // namespace quillory::platform
