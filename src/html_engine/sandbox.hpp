#pragma once
// Preparing a graphic document for loading by the HTML engine: the page
// address and the folder the page may read from.

#include <filesystem>
#include <string>

#include "error.hpp"

namespace tavik::html_engine_sandbox {

struct OpenedPage {
    std::string url;
    // The only folder the page may load files from.
    std::filesystem::path allowed_folder;
};

// Canonicalises the document; fails with an I/O error when it cannot be, or
// with "a graphic without a folder".
Result<OpenedPage> open_page(const std::filesystem::path& document);

}  // namespace tavik::html_engine_sandbox
