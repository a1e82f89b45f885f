#pragma once
// The reference counting and interface look-up of a COM object of our own making, for the WebView2 shell's
// callback handlers and the tests' stand-in runtime alike. `Interface` may extend older versions of itself
// (ICoreWebView2_2 extends ICoreWebView2, …): one pointer answers every version the object says it has.
// Windows only.

#include <windows.h>

#include <atomic>
#include <initializer_list>

namespace quillory::win32 {

template <class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  // Whether the object has the interface `riid` names (IUnknown aside).
  virtual bool answers(REFIID riid) const = 0;

  static bool one_of(REFIID riid, std::initializer_list<const IID*> iids) {
    for (const IID* iid : iids) {
      if (IsEqualIID(riid, *iid)) return true;
    }
    return false;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace quillory::win32
