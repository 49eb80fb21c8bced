#pragma once
// The picture on a project's card in the project lists: a PNG the page
// saves into `.tavik/cache/project-card.png`, read back by project id (the
// project need not be open). Until one is saved, the newest valid media
// thumbnail of the project stands in for it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class LocalProjectCatalog;
class ProjectSession;
}  // namespace tavik::state

namespace tavik::commands::project::project_card_thumbnail {

inline constexpr std::size_t kMaxCardBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// `<root>/.tavik/cache/project-card.png`.
std::filesystem::path card_path(const std::filesystem::path& root);

// Size, signature, a whole decodable picture, at least 2×2: EditRejected
// with the first rule the bytes break.
Result<void> validate_project_card_png(std::span<const std::uint8_t> bytes);

// Strict base64 (an exact "data:image/png;base64," prefix may come first),
// then validated.
Result<std::vector<std::uint8_t>> decode_project_card_png(std::string_view text);

// Whether the file holds a valid card picture; its size is taken from its
// metadata before anything is read, so a large file is never loaded.
bool has_card_dimensions(const std::filesystem::path& path);

// The saved card when valid, else the newest valid PNG of the media
// thumbnail cache; nothing when neither exists.
std::optional<std::filesystem::path> find_project_card_thumbnail(const std::filesystem::path& root);

// Writes the card of the calling window's project (EditRejected "No active
// project" without a folder project).
runtime::Task<Result<void>> save_project_card_thumbnail(std::shared_ptr<state::ProjectSession> session,
                                                        std::string png_base64);

// The card's bytes for a project of the local catalogue.
runtime::Task<Result<std::vector<std::uint8_t>>> read_project_card_thumbnail(
    const state::LocalProjectCatalog& catalog, std::string project_id);

Result<void> register_project_card_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project::project_card_thumbnail
