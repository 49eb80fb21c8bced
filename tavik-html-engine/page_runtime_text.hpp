#pragma once
// The page runtime as written in page_runtime.js, embedded at build time.

#include <string_view>

namespace tavik::html_engine {

std::string_view page_runtime_text();

}  // namespace tavik::html_engine
