#pragma once
// What the fast scrub's passes share: their log target and the scrub
// diagnostics line, written only while those diagnostics are on.

#include <string>
#include <string_view>

#include "preview/scrub_diag.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::program::scrub_fast";

inline void diag(const std::string& message) {
    if (tavik::preview::scrub_diag_enabled()) tavik::preview::scrub_diag::write_diagnostic(message);
}

}  // namespace tavik::commands::metal_preview::program::scrub_fast
