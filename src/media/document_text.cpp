#include "media/document_text.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include "media/document_text_poppler.hpp"
#include "media/pdf_pages_poppler.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media::document_text {

namespace fs = std::filesystem;

namespace {

TavikError rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// The code point that starts at `i` and its length; a broken sequence
// reads as one byte that is no white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t width = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (width == 0 || i + width > text.size()) return {0xFFFD, 1};
    char32_t value = width == 1 ? b0 : width == 2 ? (b0 & 0x1F) : width == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < width; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {value, width};
}

// Unicode's White_Space property.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool has_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, width] = code_point_at(text, i);
        if (!is_white(c)) return true;
        i += width;
    }
    return false;
}

bool any_text(const std::vector<std::string>& pages) {
    for (const auto& page : pages) {
        if (has_text(page)) return true;
    }
    return false;
}

// Words joined by single spaces.
std::string normalised(std::string_view line) {
    std::string out;
    bool pending_space = false;
    for (std::size_t i = 0; i < line.size();) {
        const auto [c, width] = code_point_at(line, i);
        if (is_white(c)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(line.substr(i, width));
        }
        i += width;
    }
    return out;
}

std::string page_body(std::string_view text) {
    std::string body;
    bool blank_between = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string kept = normalised(line);
        if (kept.empty()) {
            blank_between = !body.empty();
        } else {
            if (!body.empty()) body += blank_between ? "\n\n" : "\n";
            body += kept;
            blank_between = false;
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return body;
}

// The second road: poppler alone on the file; no pages when it cannot open it.
std::vector<std::string> poppler_pages(const fs::path& path) {
    auto document = open_pdf(path);
    if (!document) return {};
    auto pages = document_page_texts(**document, false);
    return pages ? std::move(*pages) : std::vector<std::string>{};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> document_page_texts(const poppler::document& document,
                                                                         bool strict) {
    std::vector<std::string> pages;
    const int count = document.pages();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(document.create_page(i));
        if (!page) {
            if (strict) return std::unexpected("page " + std::to_string(i + 1) + " could not be read");
            pages.emplace_back();
            continue;
        }
        pages.push_back(ustring_utf8(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout)));
    }
    return pages;
}

bool is_pdf(const fs::path& path) {
    const std::string extension = path.extension().native();
    if (extension.size() != 4) return false;
    const std::string lower = {static_cast<char>(std::tolower(static_cast<unsigned char>(extension[1]))),
                               static_cast<char>(std::tolower(static_cast<unsigned char>(extension[2]))),
                               static_cast<char>(std::tolower(static_cast<unsigned char>(extension[3])))};
    return lower == "pdf";
}

Result<std::vector<std::string>> read_pdf_pages(const fs::path& path) {
    const std::string shown = pdf_display_path(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(rejected("cannot read " + shown + ": " + os_error_text(errno)));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxPdfBytes) return std::unexpected(rejected("PDF is larger than 64 MiB"));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(rejected("cannot read " + shown + ": " + os_error_text(errno)));
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(rejected("cannot read " + shown + ": " + os_error_text(errno)));

    // A malformed document must not end the caller: whatever the first road
    // throws is caught and only remembered; the second road still runs.
    std::optional<std::vector<std::string>> parsed;
    std::optional<std::string> parse_error;
    bool panicked = false;
    try {
        auto extracted = pdf_text_extract::extract_pages(bytes);
        if (extracted) {
            if (any_text(*extracted)) return std::move(*extracted);
            parsed = std::move(*extracted);
        } else {
            parse_error = std::move(extracted.error());
        }
    } catch (...) {
        panicked = true;
    }
    std::vector<std::string> fallback = poppler_pages(path);
    if (any_text(fallback)) return fallback;
    if (parsed) return std::move(*parsed);
    if (panicked || !parse_error) return std::unexpected(rejected("the PDF could not be read"));
    return std::unexpected(rejected("the PDF could not be read: " + *parse_error));
}

std::string pages_text(const std::vector<std::string>& pages) {
    std::string out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string body = page_body(pages[i]);
        if (body.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += "[page " + std::to_string(i + 1) + "]\n" + body;
    }
    return out;
}

Result<std::string> read_pdf_text(const fs::path& path) {
    auto pages = read_pdf_pages(path);
    if (!pages) return std::unexpected(std::move(pages.error()));
    std::string text = pages_text(*pages);
    if (text.empty()) {
        return std::unexpected(rejected(
            "no text could be extracted from the PDF; it may use unsupported font mappings or contain scanned pages; "
            "look at it as images instead"));
    }
    return text;
}

}  // namespace tavik::commands::media::document_text
