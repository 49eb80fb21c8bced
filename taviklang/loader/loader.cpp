#include "taviklang/loader/loader.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "taviklang/parser/letter.hpp"
#include "taviklang/parser/parse.hpp"

namespace taviklang::loader {
namespace {

namespace fs = std::filesystem;
using error::TavikError;
template <class T>
using Result = std::expected<T, TavikError>;

struct LoadState {
    std::vector<fs::path> stack;
    std::map<fs::path, ast::TavikFile> cache;
    fs::path root_folder;
    LoadLimits limits;
    std::uint64_t expansions = 0;
};

Result<fs::path> canonicalize_or(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) return canonical;
    if (path.is_absolute()) return path;
    return std::unexpected(TavikError::include("cannot resolve: " + path.string()));
}

bool is_utf8(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end) {
        if (static_cast<unsigned char>(*at) < 0x80) {
            ++at;
            continue;
        }
        const auto [code_point, length] = parser::decode_utf8(at, end);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

Result<std::string> read_text(const fs::path& path) {
    auto failure = [&](const std::string& why) {
        return std::unexpected(TavikError::include("cannot read " + path.string() + ": " + why));
    };
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return failure(ec.message());
    if (size > kMaxFileBytes) return failure("larger than " + std::to_string(kMaxFileBytes) + " bytes");
    std::ifstream in(path, std::ios::binary);
    if (!in) return failure("cannot open the file");
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return failure("read failed");
    if (!is_utf8(text)) return failure("stream did not contain valid UTF-8");
    return text;
}

// Lexically inside `folder` (both absolute and free of "." and "..").
bool lies_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

Result<ast::TavikFile> load_or_cached(const fs::path& path, LoadState& state) {
    if (auto hit = state.cache.find(path); hit != state.cache.end()) return hit->second;
    if (state.cache.size() >= state.limits.max_files) {
        return std::unexpected(
            TavikError::include("too many included files (max " + std::to_string(state.limits.max_files) + ")"));
    }
    Result<std::string> text = read_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    Result<ast::TavikFile> file = parser::parse(*text);
    if (!file) return std::unexpected(std::move(file.error()));
    state.cache.emplace(path, *file);
    return file;
}

void merge_subfile(ast::TavikFile& target, ast::TavikFile&& sub) {
    auto append = [](auto& to, auto& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    append(target.assets, sub.assets);
    append(target.presets, sub.presets);
    append(target.tracks, sub.tracks);
    append(target.captions, sub.captions);
    append(target.sequences, sub.sequences);
    append(target.multicams, sub.multicams);
}

Result<ast::TavikFile> load_recursive(const fs::path& path, LoadState& state, std::uint32_t depth) {
    if (depth > state.limits.max_depth) {
        return std::unexpected(TavikError::include("include depth exceeded (" + std::to_string(depth) + " > " +
                                                   std::to_string(state.limits.max_depth) + ")"));
    }
    for (const fs::path& open : state.stack) {
        if (open != path) continue;
        std::string chain;
        for (const fs::path& p : state.stack) chain += p.string() + " -> ";
        return std::unexpected(TavikError::include("include cycle: " + chain + path.string()));
    }
    Result<ast::TavikFile> file = load_or_cached(path, state);
    if (!file) return file;
    if (!path.has_parent_path()) {
        return std::unexpected(TavikError::include("cannot determine parent of " + path.string()));
    }
    const fs::path folder = path.parent_path();
    state.stack.push_back(path);
    ast::TavikFile result = std::move(*file);
    for (const ast::IncludeStmt& include : result.includes) {
        const fs::path written(include.path);
        if (written.is_absolute()) {
            return std::unexpected(TavikError::include("absolute include path not allowed: " + include.path));
        }
        const fs::path joined = folder / written;
        Result<fs::path> target = canonicalize_or(joined);
        if (!target) return std::unexpected(std::move(target.error()));
        // A missing file is not resolved by canonical(); judge it by its
        // lexically normal form, so "../x" is refused before any read.
        const fs::path judged = fs::exists(*target) ? *target : target->lexically_normal();
        if (!lies_inside(judged, state.root_folder)) {
            return std::unexpected(TavikError::include("include outside the project folder: " + include.path));
        }
        if (++state.expansions > kExpansionsPerFile * state.limits.max_files) {
            return std::unexpected(TavikError::include("too many include expansions (max " +
                                                       std::to_string(kExpansionsPerFile * state.limits.max_files) +
                                                       ")"));
        }
        Result<ast::TavikFile> sub = load_recursive(*target, state, depth + 1);
        if (!sub) return sub;
        merge_subfile(result, std::move(*sub));
    }
    result.includes.clear();
    state.stack.pop_back();
    return result;
}

}  // namespace

std::expected<ast::TavikFile, error::TavikError> load_file(const std::filesystem::path& path,
                                                           const LoadLimits& limits) {
    LoadState state;
    state.limits = limits;
    Result<fs::path> root = canonicalize_or(path);
    if (!root) return std::unexpected(std::move(root.error()));
    state.root_folder = root->parent_path();
    return load_recursive(*root, state, 0);
}

}  // namespace taviklang::loader
