#pragma once
// The stand-in's COM objects: the shell's own reference counting and interface look-up, and a helper that
// makes one.

#include <wrl/client.h>

#include <utility>

#include "base/com_object.h"

namespace quillory::standin {

template <class T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

template <class Interface>
using Object = win32::ComObject<Interface>;

template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  ComPtr<T> object;
  object.Attach(new T(std::forward<Args>(args)...));
  return object;
}

}  // namespace quillory::standin
