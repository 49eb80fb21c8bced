#pragma once
// Reading and writing the sidecar file. Reading is strict but tolerant: the
// first error (missing `version`, a repeated key, a wrong type, a nesting
// deeper than 127 levels, trailing characters) ends it, with " at line L
// column C" after its text, and no partly read record is returned; unknown
// members are parsed and dropped. Each caller decides what a missing or
// broken sidecar means.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bridge/sidecar/app_meta.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::bridge::sidecar {

json::Result<AppMeta> read_app_meta_text(std::string_view text);
// The same rules; text values must be valid UTF-8.
json::Result<AppMeta> read_app_meta_bytes(std::span<const std::uint8_t> bytes);

// Two spaces per level, ": " after keys, `{}` / `[]` for empty containers, no
// final line break. Fails only on a value that cannot be written (a
// non-finite number, a text that is not UTF-8).
json::Result<std::string> write_app_meta_pretty(const AppMeta& meta);

}  // namespace tavik::bridge::sidecar
