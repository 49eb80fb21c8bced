#pragma once
// Turning the `path` argument of the text-file commands into a file path:
// an absolute path as it is, anything else a Media Bin reference (a media
// id, a media file path, or a bin path joined with a file or clip name).

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media {

// EditRejected "Media Bin file not found: {}" when no item of the bin
// matches, "Media Bin path is ambiguous: {}" when several do; the error of
// a broken bin tree unchanged.
runtime::Task<Result<std::filesystem::path>> resolve_text_reference(state::app::AppState& state,
                                                                    std::string reference);

}  // namespace tavik::commands::media
