#pragma once
// The title and caption page scripts (title_page.js, caption_page.js),
// embedded at build time.

#include <string_view>

namespace tavik::html_engine::captions {

std::string_view title_page_script();
std::string_view caption_page_script();

}  // namespace tavik::html_engine::captions
