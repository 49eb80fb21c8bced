#pragma once
// The text of PDF documents for the agent's file tools, page by page, from
// two roads so that a document one of them cannot read still yields text:
// first the document's objects read with qpdf (decrypted with the empty
// password, Korean CID fonts without a Unicode map given one) and the
// result's text extracted with poppler, then poppler alone on the file.
// Synchronous and blocking: callers run these on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavik::commands::media::document_text {

inline constexpr std::uint64_t kMaxPdfBytes = 64ull * 1024 * 1024;

// The extension is exactly three characters, "pdf" in any letter case.
bool is_pdf(const std::filesystem::path& path);

// One text per page, page 1 first. AgentToolRejected "cannot read {}: {}",
// "PDF is larger than 64 MiB", "the PDF could not be read" or "the PDF
// could not be read: {}" (the first road's error, when neither road found
// any text).
Result<std::vector<std::string>> read_pdf_pages(const std::filesystem::path& path);

// The pages that hold text as "[page N]\n{body}" blocks joined by one blank
// line: lines trimmed with their inner white space collapsed, blank lines
// at the ends dropped and runs of blank lines inside kept as one.
std::string pages_text(const std::vector<std::string>& pages);

// pages_text of read_pdf_pages; AgentToolRejected "no text could be
// extracted from the PDF; …" when no page holds any text.
Result<std::string> read_pdf_text(const std::filesystem::path& path);

namespace pdf_text_extract {

// Adobe's Adobe-Korea1-UCS2 CMap (Supplement 2), as shipped by poppler-data.
std::string_view korea1_ucs2_cmap();

// The document's bytes after the object edits of the first road: decrypted,
// and one ToUnicode stream holding the Korea1 CMap shared by every Type0
// font (Identity-H or -V) whose first descendant declares Adobe, Korea1 and
// a Supplement from 0 to 2 and which has no ToUnicode of its own. The bytes
// are unchanged when no font needed the map and the document is not
// encrypted. The error is qpdf's text; anything else qpdf throws passes.
struct Prepared {
    std::vector<char> bytes;
    std::size_t mapped_fonts = 0;
};
std::expected<Prepared, std::string> prepare(std::span<const std::uint8_t> bytes);

// The text of each page of the prepared document, in page order; the first
// page that cannot be read ends it with an error.
std::expected<std::vector<std::string>, std::string> extract_pages(std::span<const std::uint8_t> bytes);

}  // namespace pdf_text_extract

}  // namespace tavik::commands::media::document_text
