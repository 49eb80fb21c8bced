#pragma once
// Naming of files put into a folder on the page's behalf.

#include <string>
#include <string_view>

namespace tavik::commands::project::import {

inline constexpr std::string_view kFallbackImportName = "AI Studio Result.bin";

// A plain file name safe to create inside a folder, from a name or path as
// the page gave it: its last component (invalid UTF-8 replaced), without the
// characters " * / : < > ? \ | (and NUL, which no file name can hold), every
// run of white space folded to one space and both ends trimmed. A path
// without a last component ("", "/", "a/.."), and a result that is empty,
// "." or "..", give the fallback name.
std::string safe_import_file_name(std::string_view desired);

}  // namespace tavik::commands::project::import
