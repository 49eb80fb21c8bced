#include "bridge/workspace_split.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "bridge/file_text.hpp"
#include "runtime/runtime.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"
#include "utils/atomic_write.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTavikFolder = ".tavik";
constexpr std::string_view kMediaIndexInclude = "media/index.tavik";

std::string sequence_file_name(std::string_view id) { return "seq-" + std::string(id) + ".tavik"; }

// Whether `id` keeps "seq-<id>.tavik" one plain name inside the sequences folder.
bool is_safe_file_id(std::string_view id) {
    return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos &&
           id.find("..") == std::string_view::npos;
}

fs::path canonical_or_given(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

std::optional<fs::path> canonical_if_exists(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

// The part of `path` after `prefix` when `prefix`'s components lead it.
std::optional<std::string> under(const fs::path& path, const fs::path& prefix) {
    std::string rest;
    if (!utils::strip_path_prefix(path.native(), prefix.native(), rest)) return std::nullopt;
    return rest;
}

fs::path joined(const fs::path& base, const std::string& rest) { return rest.empty() ? base : base / rest; }

// The root and each name; empty and "." elements left out.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const fs::path& element : path) {
        if (element.empty() || element == ".") continue;
        out.push_back(element);
    }
    return out;
}

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

ast::TavikFile with_header(std::string_view header) {
    ast::TavikFile file;
    file.leading_comments.emplace_back(header);
    return file;
}

}  // namespace

fs::path workspace_main_path(const fs::path& root) { return root / kTavikFolder / "project.tavik"; }
fs::path workspace_media_index_path(const fs::path& root) { return root / kTavikFolder / kMediaIndexInclude; }
fs::path workspace_sequence_path(const fs::path& root, std::string_view sequence_id) {
    return root / kTavikFolder / "sequences" / sequence_file_name(sequence_id);
}

BridgeResult<WorkspaceFileSet> split_workspace_document(ast::TavikFile whole, const fs::path& root) {
    for (const ast::SequenceBlock& sequence : whole.sequences) {
        if (sequence.id && !is_safe_file_id(*sequence.id)) {
            return std::unexpected(BridgeError::invalid_uuid(*sequence.id));
        }
    }
    WorkspaceFileSet set;

    set.main.path = workspace_main_path(root);
    set.main.file = with_header(kMainFileHeader);
    set.main.file.project = std::move(whole.project);
    ast::IncludeStmt media;
    media.path = std::string(kMediaIndexInclude);
    set.main.file.includes.push_back(std::move(media));

    std::vector<std::string> ids;
    set.sequences.reserve(whole.sequences.size());
    for (ast::SequenceBlock& sequence : whole.sequences) {
        if (!sequence.id) continue;
        ids.push_back(*sequence.id);
        WorkspaceFile file{workspace_sequence_path(root, *sequence.id), {}};
        file.file.sequences.push_back(std::move(sequence));
        set.sequences.push_back(std::move(file));
    }
    // The include list is sorted by id; the sequence files keep project order.
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
        ast::IncludeStmt include;
        include.path = "sequences/" + sequence_file_name(id);
        set.main.file.includes.push_back(std::move(include));
    }

    set.media_index.path = workspace_media_index_path(root);
    set.media_index.file = build_media_index_file(set.media_index.path, whole.assets, root);
    return set;
}

ast::TavikFile build_media_index_file(const fs::path& index_path, const std::vector<ast::AssetBlock>& assets,
                                      const fs::path& root) {
    ast::TavikFile file = with_header(kMediaIndexHeader);
    file.assets.reserve(assets.size());
    for (const ast::AssetBlock& asset : assets) file.assets.push_back(rewrite_asset_path(asset, index_path, root));
    return file;
}

ast::AssetBlock rewrite_asset_path(const ast::AssetBlock& asset, const fs::path& index_path, const fs::path& root) {
    ast::AssetBlock out = asset;
    const fs::path file(asset.file);
    if (!file.is_absolute()) return out;

    const fs::path root_c = canonical_or_given(root);
    const fs::path file_c = canonical_or_given(file);
    if (!under(file_c, root_c)) return out;

    // The index's folder may not exist yet on a first save: place it under
    // the canonical root by its position under the root as given.
    const fs::path base = index_path.parent_path();
    fs::path base_c;
    if (auto canonical = canonical_if_exists(base)) {
        base_c = std::move(*canonical);
    } else if (auto rest = under(base, root)) {
        base_c = joined(root_c, *rest);
    } else {
        return out;
    }
    if (!file_c.is_absolute() || !base_c.is_absolute()) return out;

    const std::vector<fs::path> target = components(file_c);
    const std::vector<fs::path> from = components(base_c);
    std::size_t common = 0;
    while (common < target.size() && common < from.size() && target[common] == from[common]) ++common;
    fs::path relative;
    for (std::size_t i = common; i < from.size(); ++i) relative /= "..";
    for (std::size_t i = common; i < target.size(); ++i) relative /= target[i];
    out.file = relative.empty() ? std::string(".") : path_text(relative);
    return out;
}

BridgeResult<std::vector<fs::path>> rebase_workspace_media_paths(const fs::path& new_root, const fs::path& old_root,
                                                                 bool include_project_files) {
    const fs::path old_media = old_root / kTavikFolder / "media";
    const fs::path candidates[] = {workspace_media_index_path(new_root), workspace_main_path(new_root)};
    std::vector<std::string> found;
    // Looked up once: the old folders do not move while this runs.
    const fs::path old_media_c = canonical_or_given(old_media);
    const fs::path old_root_c = canonical_or_given(old_root);

    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;

        auto text = read_file_text(candidate);
        if (!text) return std::unexpected(BridgeError::io("read " + candidate.string() + ": " + text.error()));
        auto document = taviklang::parser::parse(*text);
        if (!document) {
            return std::unexpected(
                BridgeError::parse("parse " + candidate.string() + ": " + document.error().to_string()));
        }

        bool changed = false;
        auto set_file = [&](ast::AssetBlock& asset, std::string value) {
            if (asset.file == value) return;
            asset.file = std::move(value);
            changed = true;
        };
        for (ast::AssetBlock& asset : document->assets) {
            const fs::path given(asset.file);
            const std::optional<fs::path> resolved =
                canonical_if_exists(given.is_absolute() ? given : old_media / given);
            if (!resolved) continue;  // the media file is gone: left as written
            const fs::path& a = *resolved;

            if (auto inside_media = under(a, old_media_c)) {
                if (given.is_absolute()) set_file(asset, path_text(fs::path(*inside_media)));
                found.push_back(path_text(joined(fs::path(kTavikFolder) / "media", *inside_media)));
                continue;
            }
            if (include_project_files) {
                if (auto inside_project = under(a, old_root_c)) {
                    set_file(asset, path_text(joined(fs::path("..") / "..", *inside_project)));
                    found.push_back(path_text(fs::path(*inside_project)));
                    continue;
                }
            }
            if (given.is_absolute() && utils::same_path_components(given.native(), a.native())) continue;
            set_file(asset, path_text(a));
        }
        if (!changed) continue;

        // Replaced whole, never rewritten in place: a crash or a full disk
        // part way through must not leave a truncated media index.
        std::optional<std::uint32_t> mode;
        if (const auto status = fs::status(candidate, ec); !ec) {
            mode = static_cast<std::uint32_t>(status.permissions() & fs::perms::mask);
        }
        const utils::AtomicWriteResult written = runtime::block_on(
            utils::write_bytes_atomic_with_mode(candidate, taviklang::printer::print(*document), mode));
        if (!written) {
            const auto* io = written.error().as<utils::AtomicWriteError::Io>();
            return std::unexpected(BridgeError::io("write " + candidate.string() + ": " +
                                                   (io ? io->source.message() : written.error().to_string())));
        }
    }

    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return utils::compare_path_components(a, b) < 0;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const std::string& a, const std::string& b) { return utils::same_path_components(a, b); }),
                found.end());
    return std::vector<fs::path>(found.begin(), found.end());
}

}  // namespace tavik::bridge
