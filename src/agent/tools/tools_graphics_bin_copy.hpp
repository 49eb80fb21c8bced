#pragma once
// A picture the graphics and reference tools hold as bytes, made a media-bin
// item: written into the project's "Web images" folder under a free name and
// imported into the bin folder of that name.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_graphics {

inline constexpr std::string_view kWebImagesFolder = "Web images";

// The bin import a copy goes through: the files, the bin folder's name and
// the project root the call started in, answering the import's JSON
// ({"imported": [{"media_id", …}], …}). Empty: the agent's import_media.
using BinImport = std::function<runtime::Task<Result<std::string>>(std::vector<std::string> paths,
                                                                    std::string folder, std::string project_root)>;

// `unused_path`'s free name, taken at once: the file is created empty (and
// only when no file of that name exists), so that two copies or renders of
// one name at the same time each get a name of their own and neither writes
// over the other. The caller fills or removes it; the system's error text
// when the folder cannot take it.
std::expected<std::filesystem::path, std::string> reserve_unused_path(const std::filesystem::path& folder,
                                                                      std::string_view stem,
                                                                      std::string_view extension);

// Writes `bytes` to "<project>/Web images/<stem>.<extension>" (or the next
// free "<stem> 2.<extension>", …) and imports it into the bin folder "Web
// images"; the new item's id, or a message: "No active project", "cannot
// stage the picture: {}", the import's refusal, or "the bin did not take
// the picture" (the staged file is then removed).
runtime::Task<std::expected<std::string, std::string>> bin_copy(platform::AppHandle& app,
                                                                std::shared_ptr<state::app::AppState> state,
                                                                std::string stem, std::string bytes,
                                                                std::string extension, BinImport import = {});

}  // namespace tavik::commands::agent_tools::tools_graphics
