#pragma once
// A stand-in for the desktop's settings portal on the session bus, serving only the colour preference.

#include <cstdint>
#include <memory>

namespace quillory::testing {

class FakeSettingsPortal {
 public:
  // Takes the portal's name on the session bus; serves from a thread of its own.
  explicit FakeSettingsPortal(std::uint32_t color_scheme);
  ~FakeSettingsPortal();
  FakeSettingsPortal(const FakeSettingsPortal&) = delete;
  FakeSettingsPortal& operator=(const FakeSettingsPortal&) = delete;

  // Changes the preference and announces it as the portal does.
  void set_color_scheme(std::uint32_t color_scheme);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quillory::testing
