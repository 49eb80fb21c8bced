#pragma once
// The page texts of a document opened by poppler, shared by both text roads.

#include <expected>
#include <string>
#include <vector>

#include <poppler/cpp/poppler-document.h>

namespace tavik::commands::media::document_text {

// One text per page in reading order. With `strict` a page poppler cannot
// give ends it with "page {} could not be read"; otherwise such a page is
// an empty text.
std::expected<std::vector<std::string>, std::string> document_page_texts(const poppler::document& document,
                                                                         bool strict);

}  // namespace tavik::commands::media::document_text
