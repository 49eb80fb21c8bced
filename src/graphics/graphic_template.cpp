// The text tools of template copying: reference scans, rewriting, paths,
// atomic writes, the allow-list and the names of copies.

#include "graphic_template.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "html_composition/engine.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::graphic_template {

namespace fs = std::filesystem;

namespace {

constexpr std::array<AllowedSource, 5> kAllowList{{
    {"https://cdn.jsdelivr.net/npm/gsap@", "GSAP",
     "GSAP Standard \"No Charge\" License (https://gsap.com/standard-license)"},
    {"https://cdn.jsdelivr.net/gh/orioncactus/pretendard", "Pretendard", "SIL Open Font License 1.1"},
    {"https://cdnjs.cloudflare.com/ajax/libs/bodymovin/", "Lottie (bodymovin)", "MIT"},
    {"https://fonts.googleapis.com/", "Google Fonts", "SIL Open Font License 1.1 or Apache License 2.0, per family"},
    {"https://fonts.gstatic.com/", "Google Fonts", "SIL Open Font License 1.1 or Apache License 2.0, per family"},
}};

// The host of the web font stylesheet service, whose stylesheets have no
// extension in their URLs.
constexpr std::string_view kStylesheetHost = "fonts.googleapis.com";

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// The byte length of the White_Space character at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 < 0x80) return 0;
    const auto byte = [&](std::size_t k) {
        return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0;
    };
    if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && byte(1) == 0x80) {
        const unsigned char b2 = byte(2);
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
    while (std::size_t n = white_space_at(text, pos)) pos += n;
    return pos;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool attribute_boundary(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ':';
}

int hex_value(char c) { return utils::hex_digit_value(c); }

// %XX escapes decoded to bytes; malformed escapes stay as written.
std::string percent_decode_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return utils::lossy_utf8(out);
}

bool safe_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.' || c == '@' || c == '_';
}

}  // namespace

// --- Errors ------------------------------------------------------------------------------------

std::string VendorError::message() const {
    if (const auto* e = as<Unlicensed>()) {
        std::vector<std::string> prefixes;
        for (const AllowedSource& source : kAllowList) prefixes.emplace_back(source.prefix);
        return "a graphic may load only from sources whose license was checked (" + join(prefixes, ", ") +
               "); not: " + join(e->urls, ", ");
    }
    if (const auto* e = as<Copy>()) return "couldn't copy " + e->url + " into the project: " + e->message;
    if (const auto* e = as<Write>()) return "couldn't write the copy into the project: " + e->message;
    return "the graphic loads more than the project keeps for one document";
}

std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

VendorError io_error(const std::error_code& error) { return VendorError::Write{os_error_text(error)}; }

// --- Scans ----------------------------------------------------------------------------------------

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = skip_white_space(text, 0);
    std::size_t end = text.size();
    // Walk back over whole characters: find the last non-space character's end.
    std::size_t last_end = start;
    for (std::size_t pos = start; pos < end;) {
        if (std::size_t n = white_space_at(text, pos)) {
            pos += n;
            continue;
        }
        // One UTF-8 character (or a stray byte).
        std::size_t n = 1;
        while (pos + n < end && (static_cast<unsigned char>(text[pos + n]) & 0xC0) == 0x80) ++n;
        pos += n;
        last_end = pos;
    }
    return text.substr(start, last_end - start);
}

std::string clean_value(std::string_view value) {
    const std::string_view trimmed = trim_white_space(value);
    std::string out;
    out.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed.compare(i, 5, "&amp;") == 0) {
            out.push_back('&');
            i += 4;
        } else {
            out.push_back(trimmed[i]);
        }
    }
    return out;
}

std::optional<Reference> quoted_or_bare(std::string_view text, std::size_t position) {
    if (position >= text.size()) return std::nullopt;
    const char c = text[position];
    if (c == '"' || c == '\'') {
        const std::size_t close = text.find(c, position + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return Reference{position + 1, close, std::string(text.substr(position + 1, close - position - 1))};
    }
    std::size_t end = position;
    while (end < text.size()) {
        const char d = text[end];
        if (d == '\t' || d == '\n' || d == '\f' || d == '\r' || d == ' ' || d == '>') break;
        ++end;
    }
    return Reference{position, end, std::string(text.substr(position, end - position))};
}

std::vector<Reference> attribute_refs(std::string_view text) {
    const std::string lower = ascii_lower(text);
    std::vector<Reference> out;
    for (std::string_view name : {std::string_view("src"), std::string_view("href"), std::string_view("poster")}) {
        for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + name.size())) {
            if (at == 0 || !attribute_boundary(lower[at - 1])) continue;
            std::size_t pos = skip_white_space(text, at + name.size());
            if (pos >= text.size() || text[pos] != '=') continue;
            pos = skip_white_space(text, pos + 1);
            if (auto value = quoted_or_bare(text, pos)) out.push_back(std::move(*value));
        }
    }
    return out;
}

std::vector<Reference> css_refs(std::string_view text) {
    const std::string lower = ascii_lower(text);
    std::vector<Reference> out;
    for (std::size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
        const std::size_t pos = skip_white_space(text, at + 4);
        if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
            auto value = quoted_or_bare(text, pos);
            if (!value) continue;
            value->value = std::string(trim_white_space(value->value));
            out.push_back(std::move(*value));
            continue;
        }
        const std::size_t close = text.find(')', pos);
        if (close == std::string_view::npos) continue;
        out.push_back(Reference{pos, close, std::string(trim_white_space(text.substr(pos, close - pos)))});
    }
    for (std::size_t at = lower.find("@import"); at != std::string::npos; at = lower.find("@import", at + 7)) {
        const std::size_t pos = skip_white_space(text, at + 7);
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) continue;
        if (auto value = quoted_or_bare(text, pos)) out.push_back(std::move(*value));
    }
    return out;
}

std::vector<Reference> outside_refs(std::string_view text) {
    std::vector<Reference> all = attribute_refs(text);
    std::vector<Reference> css = css_refs(text);
    all.insert(all.end(), std::make_move_iterator(css.begin()), std::make_move_iterator(css.end()));
    std::ranges::stable_sort(all, {}, &Reference::start);
    std::vector<Reference> out;
    std::optional<std::size_t> last_start;
    for (Reference& ref : all) {
        // The first reference at a start wins, even when it is no web address.
        if (last_start == ref.start) continue;
        last_start = ref.start;
        std::string value = clean_value(ref.value);
        if (value.starts_with("//")) value.insert(0, "https:");
        if (!value.starts_with("https://") && !value.starts_with("http://")) continue;
        out.push_back(Reference{ref.start, ref.end, std::move(value)});
    }
    return out;
}

std::vector<Replacement> beside(std::string_view text, const fs::path& folder) {
    std::vector<Reference> all = attribute_refs(text);
    std::vector<Reference> css = css_refs(text);
    all.insert(all.end(), std::make_move_iterator(css.begin()), std::make_move_iterator(css.end()));
    std::vector<Replacement> out;
    for (const Reference& ref : all) {
        if (auto path = html_engine_sandbox::relative_inside(clean_value(ref.value), folder)) {
            out.push_back(Replacement{ref.start, ref.end, std::move(*path)});
        }
    }
    return out;
}

// --- Rewriting --------------------------------------------------------------------------------

std::string rewrite(std::string_view text, std::vector<Replacement> replacements, std::string_view from) {
    std::ranges::stable_sort(replacements, [](const Replacement& a, const Replacement& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::string out;
    out.reserve(text.size());
    std::size_t cursor = 0;
    for (const Replacement& r : replacements) {
        // A range inside (or across) one already replaced is dropped.
        if (r.start < cursor || r.start > r.end || r.end > text.size()) continue;
        out.append(text.substr(cursor, r.start - cursor));
        out += relative(from, r.target);
        cursor = r.end;
    }
    out.append(text.substr(cursor));
    return out;
}

std::string relative(std::string_view from, std::string_view target) {
    std::vector<std::string_view> from_pieces;
    for (std::size_t start = 0; start <= from.size();) {
        const std::size_t slash = std::min(from.find('/', start), from.size());
        if (slash > start) from_pieces.push_back(from.substr(start, slash - start));
        start = slash + 1;
    }
    std::vector<std::string_view> target_pieces;
    for (std::size_t start = 0;;) {
        const std::size_t slash = target.find('/', start);
        target_pieces.push_back(target.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::size_t common = 0;
    while (common < from_pieces.size() && common < target_pieces.size() &&
           from_pieces[common] == target_pieces[common]) {
        ++common;
    }
    std::vector<std::string> pieces;
    for (std::size_t i = common; i < from_pieces.size(); ++i) pieces.emplace_back("..");
    for (std::size_t i = common; i < target_pieces.size(); ++i) pieces.emplace_back(target_pieces[i]);
    return join(pieces, "/");
}

fs::path normalized(const fs::path& path) {
    fs::path out;
    std::size_t kept = 0;  // normal components kept after the root
    for (const fs::path& part : path) {
        const std::string& text = part.native();
        if (text.empty() || text == ".") continue;
        if (text == "..") {
            if (kept > 0) {
                out = out.parent_path();
                --kept;
            }
            continue;
        }
        if (part == path.root_name() || part == path.root_directory()) {
            out /= part;
            continue;
        }
        out /= part;
        ++kept;
    }
    return out;
}

// --- Atomic writes --------------------------------------------------------------------------------

fs::path staging_path(const fs::path& path) {
    fs::path tmp = path;
    tmp.replace_extension("part-" + utils::Uuid::v4().to_string());
    return tmp;
}

VendorResult<void> write_atomically(const fs::path& path, std::string_view bytes) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error) return std::unexpected(io_error(error));
    }
    const fs::path tmp = staging_path(path);
    const auto written = utils::replace_file(path, tmp, [&](const fs::path& staging) -> utils::IoResult {
        utils::UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(std::error_code(errno, std::system_category()));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (::fsync(fd.get()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
        return {};
    });
    if (!written) return std::unexpected(io_error(written.error()));
    return {};
}

// --- Allow-list and names -------------------------------------------------------------------------

std::span<const AllowedSource> allowed_sources() { return kAllowList; }

const AllowedSource* licensed(std::string_view url) {
    for (const AllowedSource& source : kAllowList) {
        if (!url.starts_with(source.prefix)) continue;
        const char last = source.prefix.back();
        if (last != '/' && last != '@') {
            if (url.size() == source.prefix.size()) continue;
            const char next = url[source.prefix.size()];
            if (next != '@' && next != '/') continue;
        }
        return &source;
    }
    return nullptr;
}

std::optional<std::string> local_path(std::string_view url) {
    if (url.starts_with("https://")) {
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    url = url.substr(0, url.find('#'));
    std::string_view path_part = url;
    std::optional<std::string_view> query;
    if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
        path_part = url.substr(0, question);
        query = url.substr(question + 1);
    }

    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= path_part.size();) {
        const std::size_t slash = std::min(path_part.find('/', start), path_part.size());
        if (slash > start) {
            const std::string decoded = percent_decode_lossy(path_part.substr(start, slash - start));
            if (decoded == "." || decoded == "..") return std::nullopt;
            std::string safe;
            for (std::size_t i = 0; i < decoded.size(); ++i) {
                const auto c = static_cast<unsigned char>(decoded[i]);
                if (c >= 0x80) {
                    // One "_" for the whole character.
                    if ((c & 0xC0) != 0x80) safe.push_back('_');
                    continue;
                }
                safe.push_back(safe_name_char(decoded[i]) ? decoded[i] : '_');
            }
            pieces.push_back(std::move(safe));
        }
        start = slash + 1;
    }
    if (pieces.empty()) return std::nullopt;
    if (pieces.size() < 2) pieces.emplace_back("index");

    if (query) {
        const std::string digits = utils::blake3_hex(*query).substr(0, 10);
        std::string& last = pieces.back();
        const std::size_t dot = last.rfind('.');
        std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
        std::string extension = dot == std::string::npos ? std::string() : last.substr(dot + 1);
        if (pieces.front() == kStylesheetHost && extension.empty()) extension = "css";
        last = stem + "-" + digits;
        if (!extension.empty()) last += "." + extension;
    }
    return "vendor/" + join(pieces, "/");
}

}  // namespace tavik::graphic_template
