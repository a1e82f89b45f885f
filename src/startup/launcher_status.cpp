/*
 * Turns a status record into the JSON that pages and the log filter read. The phase words are part
 * of that format: the filter compares them as strings.
 */
#include "startup/launcher_status.h"

#include <cmath>

namespace quillory::startup {

std::string_view phase_text(LauncherPhase phase) {
  switch (phase) {
    case LauncherPhase::checking:
      return "checking";
    case LauncherPhase::downloading:
      return "downloading";
    case LauncherPhase::installing:
      return "installing";
    case LauncherPhase::starting:
      return "starting";
    case LauncherPhase::ready:
      return "ready";
    case LauncherPhase::error:
      return "error";
  }
  // Reached only by a value outside the enumeration, which then reads as a failure.
  return "error";
}

nlohmann::ordered_json to_json(const LauncherStatus& status) {
  nlohmann::ordered_json out;
  out["seq"] = status.seq;
  out["phase"] = phase_text(status.phase);
  out["message"] = status.message;
  // JSON has no form for NaN or infinity.
  if (status.progress && std::isfinite(*status.progress)) {
    out["progress"] = *status.progress;
  } else {
    out["progress"] = nullptr;
  }
  if (status.detail) {
    out["detail"] = *status.detail;
  } else {
    out["detail"] = nullptr;
  }
  if (status.notice) out["notice"] = *status.notice;
  return out;
}

}  // namespace quillory::startup
