#include "persistence/repair/corrupt_split_git_restore.hpp"

#include "persistence/project_support.hpp"
#include "state/git_repo.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/json/detail/utf8.hpp"

namespace tavik::commands::project {

namespace {

bool is_split_entry(const taviklang::ast::TavikFile& file) {
    return file.assets.empty() && file.presets.empty() && file.tracks.empty() && file.captions.empty() &&
           file.sequences.empty() && file.multicams.empty();
}

}  // namespace

Result<taviklang::ast::TavikFile> parse_history_file(std::string_view bytes, std::string_view role) {
    if (!json::detail::valid_utf8(bytes)) {
        return std::unexpected(
            corrupted("Internal history " + std::string(role) + " is not UTF-8: invalid utf-8 sequence"));
    }
    auto file = taviklang::parser::parse(bytes);
    if (!file) {
        return std::unexpected(
            corrupted("Internal history " + std::string(role) + " is invalid: " + file.error().to_string()));
    }
    return std::move(*file);
}

Result<HeadWorkspaceFiles> read_head_workspace_files(state::GitRepo& repo) {
    auto entry = repo.read_head_blob("project.tavik");
    if (!entry) {
        return std::unexpected(
            corrupted("Internal history has no recoverable project entry: " + entry.error().to_string()));
    }
    auto parsed = parse_history_file(*entry, "project entry");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!is_split_entry(*parsed)) return std::unexpected(corrupted("Internal history does not contain a split project entry"));

    HeadWorkspaceFiles files{std::move(*entry), std::nullopt};
    for (const auto& include : parsed->includes) {
        if (include.path != "media/index.tavik") continue;
        auto index = repo.read_head_blob("media/index.tavik");
        if (!index) {
            return std::unexpected(
                corrupted("Internal history has no recoverable media index: " + index.error().to_string()));
        }
        auto index_file = parse_history_file(*index, "media index");
        if (!index_file) return std::unexpected(std::move(index_file.error()));
        files.media_index = std::move(*index);
        break;
    }
    return files;
}

}  // namespace tavik::commands::project
