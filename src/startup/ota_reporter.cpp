/*
 * Maps each update event to a phase, a text for the user and an optional fraction, then hands the
 * result to report_status, which stores and broadcasts it. The mapping itself touches no shared
 * state, so it can be tested without a store.
 */
#include "startup/ota_reporter.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include <fmt/format.h>

namespace quillory::startup {

using bundle_manager::OtaChecking;
using bundle_manager::OtaDownloading;
using bundle_manager::OtaEvent;
using bundle_manager::OtaInstalling;
using bundle_manager::OtaReporter;

std::string format_mebibytes(std::uint64_t bytes) {
  // The factor is 2^-20: 1,572,864 bytes give 1.5 and 2,621,440 give 2.5, and both become "2".
  const double units = static_cast<double>(bytes) * 0x1p-20;
  // nearbyint follows the current rounding mode, which is round-half-to-even by default.
  return fmt::format("{:.0f}", std::nearbyint(units));
}

namespace {

// How far along, from 0 to 1; a count past its total (a server that sent more than it announced) is whole.
double fraction(std::uint64_t done, std::uint64_t total) {
  // The total must not be zero, since 0/0 would be NaN; both callers check that first. 150 of 100
  // gives 1.0.
  return std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
}

}  // namespace

StatusUpdate status_for(const OtaEvent& event) {
  struct Visitor {
    StatusUpdate operator()(const OtaChecking&) const {
      return {LauncherPhase::checking, "Checking for updates\u2026", std::nullopt};
    }
    StatusUpdate operator()(const OtaInstalling& installing) const {
      std::optional<double> progress;
      if (installing.unpacked && installing.total != 0) progress = fraction(*installing.unpacked, installing.total);
      return {LauncherPhase::installing, "Verifying and installing\u2026", progress};
    }
    StatusUpdate operator()(const OtaDownloading& download) const {
      if (!download.total) {
        return {LauncherPhase::downloading,
                fmt::format("Downloading Quillory engine\u2026 {} MB", format_mebibytes(download.downloaded)),
                std::nullopt};
      }
      std::optional<double> progress;
      // A total of zero leaves the progress empty, although the text still shows both counts.
      if (*download.total != 0) progress = fraction(download.downloaded, *download.total);
      return {LauncherPhase::downloading,
              fmt::format("Downloading Quillory engine\u2026 {} / {} MB", format_mebibytes(download.downloaded),
                          format_mebibytes(*download.total)),
              progress};
    }
  };
  return std::visit(Visitor{}, event);
}

OtaReporter make_ota_reporter(StatusStore& store, Broadcast broadcast) {
  // The store is captured by reference, so it has to outlive the reporter.
  return [&store, broadcast = std::move(broadcast)](const OtaEvent& event) {
    StatusUpdate update = status_for(event);
    report_status(store, broadcast, update.phase, std::move(update.message), update.progress);
  };
}

}  // namespace quillory::startup
