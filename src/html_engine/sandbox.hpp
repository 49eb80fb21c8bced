#pragma once
// What a page of the HTML engine may load, and the page files it loads.
//
// A graphic document becomes a cached page file: the document with a base
// URL pointing at its folder, a rule that hides timed clips until the page
// runtime has timed them, and a prelude that freezes the clock and seeds the
// random numbers, so a frame is drawn the same way every time. The request
// filter lets a page load only about:blank, data: and blob: URLs, files
// inside its own folder and the page file itself.
//
//   auto page = open_page(document);   // page->url, page->filter

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "tavik-html-engine/request_filter.hpp"

namespace tavik::html_engine_sandbox {

struct OpenedPage {
    std::string url;
    // The only folder the page may load files from (canonical).
    std::filesystem::path allowed_folder;
    html_engine::RequestFilter filter;
};

// A document loaded as it is, allowed to read below `root`. Either path
// that cannot be canonicalised fails with its I/O error.
Result<OpenedPage> open_document(const std::filesystem::path& document, const std::filesystem::path& root);

// A graphic file prepared as a page in graphic_pages_dir(): written once per
// distinct page text, reused without writing afterwards. Fails with the I/O
// error of the document or the page file, or "a graphic without a folder".
Result<OpenedPage> open_page(const std::filesystem::path& document);

// The filter's decision on the URL text alone (nothing on disk is read).
bool allows(std::string_view url, const std::filesystem::path& root, std::string_view document_url);

// `allows`, then an accepted file of the root resolved on disk (links
// followed) must still lie inside the canonical root: a link inside a graphic
// folder does not expose what it points at. This is the filter's body.
bool allows_resolved(std::string_view url, const std::filesystem::path& root, std::string_view document_url);

// True when the normalised path text (as file_path gives it) is the root or
// lies below it; compared byte for byte.
bool inside(std::string_view path_text, const std::filesystem::path& root);

// relative_inside (the graphic template's links) is declared with the
// composition readings in html_composition/engine.hpp.

// "file:///" and the path percent-encoded segment by segment (no file-system
// access; see the engine host's file_url for the canonical form).
std::string file_url(const std::filesystem::path& path);

// The normalised path of a `file:` URL without a leading slash: query and
// fragment dropped, percent-decoded, "." and ".." applied. None when the
// decoded bytes are not UTF-8 or the path climbs above the top. The first
// five characters (the scheme and its colon) are not looked at.
std::optional<std::string> file_path(std::string_view url);

// The document with the base element (`base`, double quotes as %22), the
// clip style and the prelude script inserted after its head tag, else its
// html tag, else its doctype, else at the start.
std::string sandboxed_document(std::string_view html, std::string_view base);

// The page file's name: the first 24 hexadecimal digits of the BLAKE3
// digest of the document's path text followed by the page text, and
// ".html".
std::string page_file_name(const std::filesystem::path& document, std::string_view page_text);

// graphic_pages_dir() / page_file_name(…).
Result<std::filesystem::path> page_path(const std::filesystem::path& document, std::string_view page_text);

// The private (0700) folders of prepared graphic pages and of the caption
// page, under the user's cache folder, created on first use.
Result<std::filesystem::path> graphic_pages_dir();
Result<std::filesystem::path> caption_page_dir();

// The style element that hides timed clips until the runtime has timed them.
std::string_view clip_style();
// The prelude script element.
std::string_view prelude_script();

}  // namespace tavik::html_engine_sandbox
