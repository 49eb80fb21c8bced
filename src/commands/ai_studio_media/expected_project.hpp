#pragma once
// The check every AI studio command that writes into (or looks into) a
// project makes first: the project open in the window must be the one the
// page meant, compared as canonical folders so a link to it counts as it.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::ai_studio_media {

// The project's AI studio media folder when `expected_root` is the open
// project's folder. EditRejected "no project is open", `changed` when the
// folders differ; the I/O error when either cannot be canonicalised; the
// error of `ai_studio_media_dir`. The caller holds the project's lifecycle
// lock, so the answer stays true while it is held.
runtime::Task<Result<std::filesystem::path>> expected_media_dir(state::app::AppState& state,
                                                                std::string expected_root,
                                                                std::string_view changed);

}  // namespace tavik::commands::ai_studio_media
