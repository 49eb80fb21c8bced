#pragma once
// An export's files on disk: the hidden partial sibling the render writes,
// its commit into the final name, its clean-up, and the side files (captions)
// written beside the committed output.
//
// Commits and side files never replace what is at their target unless the
// item allows it: with `overwrite` false the rename is one exclusive kernel
// step (renameat2 RENAME_NOREPLACE), so a file that appeared at the target
// while the export rendered survives byte for byte.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "types/export/side_output.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::export_output {

inline constexpr std::string_view kOutputAppeared = "output appeared while rendering: ";

// "." + stem + ".tavik-" + id + ".partial" (+ "." + extension) beside the
// target; InvalidExportSettings "Invalid output path: …" without a parent.
Result<std::filesystem::path> partial_output_path(const std::filesystem::path& target, const utils::Uuid& id);

// Renames the partial (a file or a frame folder) to the target. Io errors;
// with `overwrite` false an existing target gives
// "output appeared while rendering: " + the target, and neither path is
// touched.
Result<void> commit_partial_output(const std::filesystem::path& partial, const std::filesystem::path& target,
                                   bool overwrite);

// Removes a file or a whole folder; a missing path is fine, other failures
// are logged ("failed to remove partial export").
void remove_partial_output(const std::filesystem::path& path);

// The file a side output goes to: the output without its extension, then
// "." + suffix when one is given, then the side output's extension ("srt"
// when it has none or it is not UTF-8).
std::filesystem::path side_output_file(const types::export_::SideOutput& side, std::string_view output,
                                       const std::optional<std::string>& suffix);

// Writes each side output through a temporary renamed into place, stopping
// at the first failure (DiskFull or Io); with `overwrite` false an existing
// side file is kept and fails the write.
Result<void> write_side_outputs(const std::vector<types::export_::SideOutput>& side_outputs, std::string_view output,
                                const std::optional<std::string>& suffix, bool overwrite);

}  // namespace tavik::commands::export_output
