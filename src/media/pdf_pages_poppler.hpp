#pragma once
// The poppler side of the PDF commands, shared by the page commands and the
// document text; included only by their sources.

#include <filesystem>
#include <memory>
#include <string>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>

#include "base/error.hpp"

namespace tavik::commands::media {

// The path as messages show it (invalid UTF-8 replaced).
std::string pdf_display_path(const std::filesystem::path& path);

// Keeps poppler's complaints about malformed documents off stderr.
void quiet_poppler();

// The document, or Io "cannot open {} as a PDF" (also for one that needs a
// password).
Result<std::unique_ptr<poppler::document>> open_pdf(const std::filesystem::path& path);

std::string ustring_utf8(const poppler::ustring& text);

}  // namespace tavik::commands::media
