// Generated and local pictures of graphics, copied beside the graphic.

#include "graphic_template_local.hpp"

#include <cerrno>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "media/text_file_replace.hpp"
#include "html_composition/engine.hpp"
#include "utils/hash.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/path_components.hpp"
#include "utils/read_file.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace tavik::graphic_template::local {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChangedMeanwhile = "the graphic changed while its generated images were being copied";

bool inside(const fs::path& path, const fs::path& folder) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), folder.native(), rest);
}

// What a copy answers when a file it reads is bigger than the limit it was
// read with (it grew since its size was taken) or cannot be read.
VendorError read_error(const utils::ReadFileError& error) {
    if (error.kind() == utils::ReadFileError::Kind::TooLarge) return VendorError::TooLarge{};
    return io_error(error.code());
}

std::optional<fs::path> resolve_links(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::canonical(path, error);
    if (error) return std::nullopt;
    return out;
}

// The graphic folder or its nearest ancestor holding a `.tavik` folder.
std::optional<fs::path> project_root(const fs::path& folder) {
    std::error_code error;
    for (fs::path at = fs::absolute(folder, error); !error && !at.empty(); at = at.parent_path()) {
        if (fs::is_directory(at / ".tavik", error)) return at;
        error.clear();
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view text) { return json::detail::valid_utf8(text); }

// The path of `copy` relative to `folder`, as a link: percent-encoded, with
// single quotes escaped so the link may stand between them.
std::optional<std::string> link_beside(const fs::path& copy, const fs::path& folder) {
    auto url = utils::file_url_from_path(copy);
    if (!url) return std::nullopt;
    return html_engine_sandbox::relative_inside(url->href(), folder);
}

std::string escape_quotes(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\'') {
            out += "%27";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A path from a URL without the trailing separators a folder URL has.
fs::path without_trailing_slash(fs::path path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

struct Budget {
    std::uint64_t copies = 0;
    std::uint64_t bytes = 0;
};

}  // namespace

bool is_image(const fs::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    if (!valid_utf8(extension)) return false;
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" ||
           extension == "webp" || extension == "avif";
}

VendorResult<void> ensure_owned_directory(const fs::path& folder, std::string_view relative) {
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) return std::unexpected(io_error(error));
    fs::path at = root;
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string_view piece = relative.substr(start, slash - start);
        start = slash + 1;
        if (piece.empty()) continue;
        at /= piece;
        fs::create_directory(at, error);
        if (error) return std::unexpected(io_error(error));
        at = fs::canonical(at, error);
        if (error) return std::unexpected(io_error(error));
        if (!inside(at, root)) return std::unexpected(VendorError::Write{"graphic image copies must stay in their folder"});
    }
    return {};
}

VendorResult<std::string> keep(std::string_view text, const fs::path& folder) {
    if (text.find("file://") == std::string_view::npos) return std::string(text);
    const auto root = project_root(folder);
    if (!root) return std::string(text);
    const auto canonical_root = resolve_links(*root);
    const auto results = resolve_links(*root / kResultsFolder);
    if (!canonical_root || !results || !inside(*results, *canonical_root)) return std::string(text);

    std::error_code error;
    const fs::path graphic_folder = fs::absolute(folder, error);
    if (error) return std::unexpected(io_error(error));

    Budget budget;
    std::vector<Replacement> replacements;
    for (std::size_t at = text.find("file://"); at != std::string_view::npos; at = text.find("file://", at + 1)) {
        if (at == 0) continue;
        const char quote = text[at - 1];
        if (quote != '"' && quote != '\'' && quote != '`') continue;
        const std::size_t close = text.find(quote, at);
        if (close == std::string_view::npos) continue;
        const std::string_view url_text = text.substr(at, close - at);
        auto url = utils::parse_url(url_text);
        if (!url || url->query || url->fragment || url_text.find("${") != std::string_view::npos) continue;
        auto path = utils::file_url_to_path(*url);
        if (!path) continue;
        const fs::path file = without_trailing_slash(*path);
        const fs::path parent = file.parent_path();
        const std::string last = file.filename().native();
        if (parent.empty() || last.empty() || file == parent || !valid_utf8(last)) continue;
        const auto source_folder = resolve_links(parent);
        if (!source_folder || !inside(*source_folder, *results)) continue;

        const std::string copy_folder =
            "vendor/generated/" + utils::blake3_hex(utils::lossy_utf8(source_folder->native())).substr(0, 16);
        const bool exact = fs::is_regular_file(file, error);
        error.clear();

        bool matched = false;
        fs::directory_iterator entries(*source_folder, error);
        if (error) return std::unexpected(io_error(error));
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            const std::string name = entries->path().filename().native();
            if (!valid_utf8(name)) continue;
            if (exact ? name != last : !name.starts_with(last)) continue;
            if (!is_image(name)) continue;
            std::error_code kind_error;
            if (!entries->is_regular_file(kind_error) || entries->is_symlink(kind_error)) continue;

            if (auto made = ensure_owned_directory(graphic_folder, copy_folder); !made) {
                return std::unexpected(std::move(made.error()));
            }
            const fs::path target = graphic_folder / copy_folder / name;
            const auto existing = fs::symlink_status(target, kind_error);
            if (fs::exists(existing)) {
                if (!fs::is_regular_file(existing)) {
                    return std::unexpected(VendorError::Write{"a graphic image copy is not a regular file"});
                }
                matched = true;
                continue;
            }
            const auto size = fs::file_size(entries->path(), kind_error);
            if (kind_error) return std::unexpected(io_error(kind_error));
            if (++budget.copies > CopyLimits{}.max_fetches) return std::unexpected(VendorError::TooLarge{});
            budget.bytes += size;
            if (budget.bytes > CopyLimits{}.max_bytes) return std::unexpected(VendorError::TooLarge{});
            auto bytes = utils::read_file_bytes(entries->path(), CopyLimits{}.max_bytes);
            if (!bytes) return std::unexpected(read_error(bytes.error()));
            if (auto written = write_atomically(target, *bytes); !written) {
                return std::unexpected(std::move(written.error()));
            }
            matched = true;
        }
        if (error) return std::unexpected(io_error(error));
        if (!matched) continue;
        if (auto link = link_beside(graphic_folder / copy_folder / last, graphic_folder)) {
            replacements.push_back(Replacement{at, close, escape_quotes(std::move(*link))});
        }
    }
    return rewrite(text, std::move(replacements), "");
}

VendorResult<std::string> migrate_generated_images(const fs::path& path, std::string_view text) {
    const fs::path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(VendorError::Write{"a graphic without a folder"});
    auto kept = keep(text, folder);
    if (!kept) return kept;
    if (*kept == text) return kept;

    // A file larger than both texts is neither of them: changed meanwhile.
    auto current = utils::read_file_bytes(path, std::max(text.size(), kept->size()));
    if (!current && current.error().kind() == utils::ReadFileError::Kind::TooLarge) {
        return std::unexpected(VendorError::Write{std::string(kChangedMeanwhile)});
    }
    if (!current) return std::unexpected(VendorError::Write{os_error_text(current.error().code())});
    if (*current == *kept) return kept;
    if (*current != text) return std::unexpected(VendorError::Write{std::string(kChangedMeanwhile)});
    // The replacement checks the digest of what we read under its own lock,
    // so an edit that lands after the read above is refused, not overwritten.
    auto written = commands::media::replace_text_file(path, *kept, utils::sha256_hex(text));
    if (!written) {
        const auto* rejected = written.error().as<error_kind::EditRejected>();
        if (rejected != nullptr && rejected->reason.starts_with("File changed since it was read")) {
            return std::unexpected(VendorError::Write{std::string(kChangedMeanwhile)});
        }
        return std::unexpected(VendorError::Write{written.error().to_string()});
    }
    return kept;
}

VendorResult<std::string> keep_pictures(std::string_view text, const fs::path& folder, const fs::path& root,
                                        std::span<const fs::path> files) {
    std::error_code error;
    const fs::path graphic_folder = normalized(fs::absolute(folder, error));
    if (error) return std::unexpected(io_error(error));
    const auto canonical_folder = resolve_links(graphic_folder);
    const fs::path allowed_root = resolve_links(root).value_or(normalized(fs::absolute(root, error)));

    std::vector<Reference> refs = attribute_refs(text);
    std::vector<Reference> css = css_refs(text);
    refs.insert(refs.end(), css.begin(), css.end());

    struct Kept {
        const Reference* ref;
        fs::path candidate;
        fs::path resolved;
    };
    std::vector<Kept> kept;
    for (const Reference& ref : refs) {
        const std::string value = clean_value(ref.value);
        if (value.empty()) continue;
        fs::path candidate;
        std::string lower_head = value.substr(0, 5);
        for (char& c : lower_head) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (lower_head == "file:") {
            auto url = utils::parse_url(value);
            if (!url) continue;
            auto path = utils::file_url_to_path(*url);
            if (!path) continue;
            candidate = *path;
        } else {
            if (value.find(':') != std::string::npos || value.front() == '#' || value.front() == '/' ||
                value.front() == '\\') {
                continue;
            }
            const std::string_view path_part = std::string_view(value).substr(0, value.find_first_of("?#"));
            std::string decoded;
            for (std::size_t i = 0; i < path_part.size(); ++i) {
                if (path_part[i] == '%' && i + 2 < path_part.size() && utils::hex_digit_value(path_part[i + 1]) >= 0 &&
                    utils::hex_digit_value(path_part[i + 2]) >= 0) {
                    decoded.push_back(static_cast<char>(utils::hex_digit_value(path_part[i + 1]) * 16 +
                                                        utils::hex_digit_value(path_part[i + 2])));
                    i += 2;
                } else {
                    decoded.push_back(path_part[i]);
                }
            }
            if (!valid_utf8(decoded)) continue;
            candidate = graphic_folder / decoded;
        }
        candidate = normalized(candidate);

        // The root test runs on the resolved file, so a link inside the root
        // cannot carry a file from elsewhere into the graphic.
        const auto resolved = resolve_links(candidate);
        if (!resolved) continue;
        bool allowed = inside(*resolved, allowed_root);
        for (const fs::path& listed : files) {
            if (allowed) break;
            const fs::path listed_path = normalized(fs::absolute(listed, error));
            allowed = utils::same_path_components(listed_path.native(), candidate.native()) ||
                      resolve_links(listed_path) == resolved;
        }
        if (!allowed) continue;
        if (inside(candidate, graphic_folder) || (canonical_folder && inside(*resolved, *canonical_folder))) continue;
        if (!fs::is_regular_file(*resolved, error)) continue;

        kept.push_back(Kept{&ref, candidate, *resolved});
    }

    // A document may reference any number of files of any size: the budget
    // of its downloads bounds what is copied for it, checked before anything
    // is written so that a refused document leaves the folder as it was.
    const CopyLimits limits{};
    std::uint64_t remaining = limits.max_bytes;
    std::map<fs::path, fs::path> copied;  // resolved source -> its copy, once known
    for (const Kept& k : kept) {
        if (copied.contains(k.resolved)) continue;
        const std::uintmax_t size = fs::file_size(k.resolved, error);
        if (error) return std::unexpected(io_error(error));
        if (copied.size() + 1 > limits.max_fetches || size > remaining) return std::unexpected(VendorError::TooLarge{});
        remaining -= size;
        copied.emplace(k.resolved, fs::path());
    }

    std::vector<Replacement> replacements;
    for (const Kept& k : kept) {
        fs::path& copy = copied[k.resolved];
        if (copy.empty()) {
            // Read with the size it had a moment ago as the limit: a file
            // that grew since is refused rather than read whole.
            const std::uintmax_t size = fs::file_size(k.resolved, error);
            if (error) return std::unexpected(io_error(error));
            auto read = utils::read_file_bytes(k.resolved, size);
            if (!read && read.error().kind() == utils::ReadFileError::Kind::TooLarge) {
                return std::unexpected(VendorError::TooLarge{});
            }
            if (!read) return std::unexpected(VendorError::Write{os_error_text(read.error().code())});
            const std::string& bytes = *read;
            fs::create_directories(graphic_folder / "assets", error);
            if (error) return std::unexpected(VendorError::Write{os_error_text(error)});

            const std::string name = utils::lossy_utf8(k.candidate.filename().native());
            const std::size_t dot = name.rfind('.');
            const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
            const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
            fs::path at = graphic_folder / "assets" / name;
            for (int counter = 2;; ++counter) {
                std::error_code missing;
                const std::uintmax_t held = fs::file_size(at, missing);
                if (missing) {
                    if (auto written = write_atomically(at, bytes); !written) {
                        return std::unexpected(std::move(written.error()));
                    }
                    break;
                }
                // Only a copy of the same size can already hold these bytes.
                if (held == bytes.size()) {
                    auto existing = utils::read_file_bytes(at, bytes.size());
                    if (existing && *existing == bytes) break;
                }
                at = graphic_folder / "assets" / (stem + " " + std::to_string(counter) + "." + extension);
            }
            copy = at;
        }

        const std::string shown = utils::lossy_utf8(copy.native());
        if (!utils::file_url_from_path(copy)) return std::unexpected(VendorError::Write{shown + " is not absolute"});
        auto link = link_beside(copy, graphic_folder);
        if (!link) return std::unexpected(VendorError::Write{shown + " is not beside the graphic"});
        replacements.push_back(Replacement{k.ref->start, k.ref->end, std::move(*link)});
    }
    return rewrite(text, std::move(replacements), "");
}

}  // namespace tavik::graphic_template::local
