#pragma once
// Local files that a graphic links, copied into the graphic's own folder:
// - generated pictures, which the generation studio keeps under
//   .tavik/ai-studio/media/results and a page links with quoted file://
//   URLs, go to vendor/generated/<16 hex digits>/ (one folder per source
//   folder);
// - files that a graphic made by the agent references by a relative path
//   or a file: URL go to assets/.
// Links are rewritten to the copies; nothing outside the graphic folder is
// ever written.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "graphic_template.hpp"

namespace tavik::graphic_template::local {

inline constexpr std::string_view kResultsFolder = ".tavik/ai-studio/media/results";

// The text with links to generated pictures rewritten to their copies
// beside the graphic; unchanged when the graphic lies in no project or links
// none.
VendorResult<std::string> keep(std::string_view text, const std::filesystem::path& folder);

// Creates the "/"-separated `relative` folder inside `folder`, refusing any
// piece that resolves outside it (a link leading out).
VendorResult<void> ensure_owned_directory(const std::filesystem::path& folder, std::string_view relative);

// png, jpg, jpeg, gif, webp or avif, in any letter case.
bool is_image(const std::filesystem::path& path);

// keep() on a graphic file's text, written back into the file when it
// changed and the file still holds `text`.
VendorResult<std::string> migrate_generated_images(const std::filesystem::path& path, std::string_view text);

// The text with references to local files (inside `root`, or listed in
// `files`) rewritten to copies under assets/. Links are resolved before the
// files are checked against the root.
VendorResult<std::string> keep_pictures(std::string_view text, const std::filesystem::path& folder,
                                        const std::filesystem::path& root,
                                        std::span<const std::filesystem::path> files);

}  // namespace tavik::graphic_template::local
