// What a render's end becomes: the item's outcome, with the partial output
// removed on every error, and failure texts that name files by their last
// component only (the paths the render is known to touch first, then
// anything else that reads as a path).

#include <algorithm>
#include <type_traits>

#include "export/export_output.hpp"
#include "export/export_validation.hpp"
#include "export/export_worker.hpp"
#include "utils/text.hpp"

namespace tavik::commands::export_worker {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_terminator(char c) {
    switch (c) {
        case '\t': case '\n': case '\r': case '"': case '\'': case ')': case ',':
        case ';': case '>': case ']': case '`': case '|':
            return true;
        default:
            return false;
    }
}

bool opens_token(char c) {
    switch (c) {
        case '"': case '\'': case '(': case ',': case ':': case '<': case '=': case '[': case '`':
            return true;
        default:
            return false;
    }
}

std::size_t char_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t n = 1;
    if (lead >= 0xF0) n = 4;
    else if (lead >= 0xE0) n = 3;
    else if (lead >= 0xC0) n = 2;
    return std::min(n, text.size() - at);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out.append(to);
    }
    out.append(text, at);
    text = std::move(out);
}

std::vector<std::string_view> split_segments(std::string_view token) {
    std::vector<std::string_view> segments;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= token.size(); ++i) {
        if (i == token.size() || is_separator(token[i])) {
            segments.push_back(token.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    return segments;
}

// A word with a separator and a segment longer than three characters that is
// not all digits: the kind of word that carries on a path over a space.
bool path_like_word(std::string_view word) {
    if (std::ranges::none_of(word, is_separator)) return false;
    for (std::string_view segment : split_segments(word)) {
        const bool digits = std::ranges::all_of(segment, [](char c) { return c >= '0' && c <= '9'; });
        if (segment.size() > 3 && !digits) return true;
    }
    return false;
}

// Whether the space at `at` (inside a path token) belongs to the path.
bool space_continues_path(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && !is_terminator(text[end])) ++end;
    std::string_view segment = text.substr(at + 1, end - at - 1);
    if (const std::size_t cut = segment.find(": "); cut != std::string_view::npos) segment = segment.substr(0, cut);
    std::size_t begin = 0;
    while (begin <= segment.size()) {
        std::size_t stop = segment.find(' ', begin);
        if (stop == std::string_view::npos) stop = segment.size();
        std::string_view word = segment.substr(begin, stop - begin);
        if (word.ends_with(':')) word.remove_suffix(1);
        if (path_like_word(word) && !path_start(word)) return true;
        begin = stop + 1;
    }
    return false;
}

// The end of the path token that begins at `begin`.
std::size_t token_end(std::string_view text, std::size_t begin) {
    std::size_t i = begin;
    while (i < text.size()) {
        const char c = text[i];
        if (is_terminator(c)) break;
        if (c == ':' && (i + 1 == text.size() || utils::unicode_space_at(text, i + 1) > 0)) break;
        if (c == ' ' && !space_continues_path(text, i)) break;
        ++i;
    }
    return i;
}

}  // namespace

Result<void> finish_render(const JoinedRender& joined, bool cancel_requested, const std::atomic<bool>& cancel_flag,
                           const fs::path& partial) {
    if (cancel_requested || cancel_flag.load(std::memory_order_acquire)) {
        export_output::remove_partial_output(partial);
        return std::unexpected(error_kind::ExportCancelled{});
    }
    if (!joined) {
        export_output::remove_partial_output(partial);
        return std::unexpected(joined.error());
    }
    if (*joined) return {};
    export_output::remove_partial_output(partial);
    if (joined->error().as<mlt::mlt_error_kind::ExportCancelled>() != nullptr) {
        return std::unexpected(error_kind::ExportCancelled{});
    }
    return std::unexpected(TavikError::internal("MLT render failed: " + joined->error().message()));
}

std::optional<std::size_t> path_start(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    if (text.size() >= 8 && text.starts_with("file://") && text[7] == '/') return 7;
    if (text.starts_with("\\\\") || text.starts_with("~/")) return 0;
    const auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.size() > 2 && ascii_letter(text[0]) && text[1] == ':' && is_separator(text[2])) return 0;
    if (text.starts_with("/dev/")) return std::nullopt;
    if (text[0] == '/') {
        const auto c = static_cast<unsigned char>(text[1]);
        if (utils::is_ascii_alnum(text[1]) || c == '.' || c == '_' || c == '~' || c == '-' || c >= 128) return 0;
    }
    return std::nullopt;
}

std::string redact_paths(std::string_view text, const std::vector<fs::path>& paths) {
    std::vector<std::pair<std::string, std::string>> known;
    for (const fs::path& path : paths) {
        if (!path.has_filename()) continue;
        std::string full = export_validation::path_text(path);
        if (std::ranges::none_of(full, is_separator)) continue;
        known.emplace_back(std::move(full), export_validation::path_text(path.filename()));
    }
    std::ranges::stable_sort(known, [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string replaced(text);
    for (const auto& [full, name] : known) replace_all(replaced, full, name);

    const std::string_view in = replaced;
    std::string out;
    out.reserve(in.size());
    bool at_token_start = true;
    std::size_t i = 0;
    while (i < in.size()) {
        if (at_token_start) {
            if (const std::optional<std::size_t> offset = path_start(in.substr(i))) {
                const std::size_t begin = i + *offset;
                const std::size_t end = token_end(in, begin);
                const std::string_view token = in.substr(begin, end - begin);
                const auto separators = static_cast<std::size_t>(std::ranges::count_if(token, is_separator));
                const bool is_path = !token.empty() && separators >= (token.starts_with('/') ? 2U : 1U);
                std::string_view last;
                if (is_path) {
                    for (std::string_view segment : split_segments(token)) {
                        if (!segment.empty()) last = segment;
                    }
                }
                if (!last.empty()) {
                    out.append(last);
                    i = end;
                    at_token_start = false;
                    continue;
                }
            }
        }
        const std::size_t n = char_length(in, i);
        at_token_start = utils::unicode_space_at(in, i) > 0 || (n == 1 && opens_token(in[i]));
        out.append(in.substr(i, n));
        i += n;
    }
    return out;
}

TavikError redact_render_error(const TavikError& error, const std::vector<fs::path>& paths) {
    return std::visit(
        [&](const auto& kind) -> TavikError {
            using K = std::decay_t<decltype(kind)>;
            K copy = kind;
            if constexpr (std::is_same_v<K, error_kind::MediaNotFound> ||
                          std::is_same_v<K, error_kind::UnsupportedCodec> ||
                          std::is_same_v<K, error_kind::ParentDirectoryNotFound>) {
                copy.path = redact_paths(kind.path, paths);
            } else if constexpr (std::is_same_v<K, error_kind::DiskFull>) {
                copy.detail = redact_paths(kind.detail, paths);
            } else if constexpr (std::is_same_v<K, error_kind::Io> || std::is_same_v<K, error_kind::Internal>) {
                copy.text = redact_paths(kind.text, paths);
            } else if constexpr (std::is_same_v<K, error_kind::PlaybackError> ||
                                 std::is_same_v<K, error_kind::InvalidExportSettings>) {
                copy.message = redact_paths(kind.message, paths);
            }
            return copy;
        },
        error.kind());
}

}  // namespace tavik::commands::export_worker
