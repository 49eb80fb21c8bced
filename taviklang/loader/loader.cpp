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

// One distinct file: its tree, the files its includes name (in order, once
// resolved) and how many expansions of it are still to be merged.
struct LoadedFile {
    ast::TavikFile tree;
    std::vector<fs::path> targets;
    bool resolved = false;
    std::uint64_t uses = 0;
};

struct LoadState {
    std::vector<fs::path> stack;
    std::map<fs::path, LoadedFile> cache;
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
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (in.bad()) return failure("read failed");
    // A file that changed size between the two looks is not read half.
    if (static_cast<std::uintmax_t>(in.gcount()) != size || in.peek() != std::char_traits<char>::eof()) {
        return failure("the file changed while it was read");
    }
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

Result<LoadedFile*> load_or_cached(const fs::path& path, LoadState& state) {
    if (auto hit = state.cache.find(path); hit != state.cache.end()) return &hit->second;
    if (state.cache.size() >= state.limits.max_files) {
        return std::unexpected(
            TavikError::include("too many included files (max " + std::to_string(state.limits.max_files) + ")"));
    }
    Result<std::string> text = read_text(path);
    if (!text) return std::unexpected(std::move(text.error()));
    Result<ast::TavikFile> file = parser::parse(*text);
    if (!file) return std::unexpected(std::move(file.error()));
    return &state.cache.emplace(path, LoadedFile{std::move(*file), {}, false, 0}).first->second;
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

// The first pass: every expansion checked and counted, every distinct file
// read and parsed once. All the errors come from here.
Result<void> expand(const fs::path& path, LoadState& state, std::uint32_t depth) {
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
    Result<LoadedFile*> loaded = load_or_cached(path, state);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    LoadedFile& file = **loaded;
    ++file.uses;
    if (!path.has_parent_path()) {
        return std::unexpected(TavikError::include("cannot determine parent of " + path.string()));
    }
    const fs::path folder = path.parent_path();
    state.stack.push_back(path);
    for (const ast::IncludeStmt& include : file.tree.includes) {
        const std::string& written_path = include.path;
        const fs::path written(written_path);
        if (written.is_absolute()) {
            return std::unexpected(TavikError::include("absolute include path not allowed: " + written_path));
        }
        const fs::path joined = folder / written;
        Result<fs::path> target = canonicalize_or(joined);
        if (!target) return std::unexpected(std::move(target.error()));
        // A missing file is not resolved by canonical(); judge it by its
        // lexically normal form, so "../x" is refused before any read.
        const fs::path judged = fs::exists(*target) ? *target : target->lexically_normal();
        if (!lies_inside(judged, state.root_folder)) {
            return std::unexpected(TavikError::include("include outside the project folder: " + written_path));
        }
        if (++state.expansions > kExpansionsPerFile * state.limits.max_files) {
            return std::unexpected(TavikError::include("too many include expansions (max " +
                                                       std::to_string(kExpansionsPerFile * state.limits.max_files) +
                                                       ")"));
        }
        if (!file.resolved) file.targets.push_back(*target);
        if (auto sub = expand(*target, state, depth + 1); !sub) return sub;
    }
    file.resolved = true;
    state.stack.pop_back();
    return {};
}

// The second pass: each expansion's blocks after its includer's, in include
// order. A file's last expansion takes its tree; earlier ones copy it.
ast::TavikFile assemble(const fs::path& path, LoadState& state) {
    LoadedFile& file = state.cache.at(path);
    ast::TavikFile result;
    if (--file.uses == 0) {
        result = std::move(file.tree);
    } else {
        result = file.tree;
    }
    for (const fs::path& target : file.targets) merge_subfile(result, assemble(target, state));
    result.includes.clear();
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
    if (auto expanded = expand(*root, state, 0); !expanded) return std::unexpected(std::move(expanded.error()));
    return assemble(*root, state);
}

}  // namespace taviklang::loader
