#pragma once
// What several sources of the HTML engine host share: the log target of the
// compositions and the shared copy of a page state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "html_engine/page_ahead.hpp"

namespace tavik::html_engine_host {

inline constexpr std::string_view kCompositionsLogTarget = "tavik_app_lib::html_engine::compositions";

// The state a page renders with, shared; none stays none.
inline html_page_ahead::StateText shared_state(const std::optional<std::string>& state) {
    return state ? std::make_shared<const std::string>(*state) : nullptr;
}

}  // namespace tavik::html_engine_host
