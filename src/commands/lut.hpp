#pragma once
// The header reader of `.cube` files and the page's three LUT commands:
// list a folder's LUT files (by their headers), check one file, read one
// file completely. The check reads every row as the full read does, keeping
// none, so both give one verdict. Files are only read; nothing is kept
// between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::lut {

// The summary of one LUT file, as the page receives it.
struct LutFileInfo {
    std::optional<std::string> title;  // null when absent
    std::string lut_type;              // "1d" or "3d"
    std::uint32_t size = 0;
    std::string path;

    friend bool operator==(const LutFileInfo&, const LutFileInfo&) = default;
};

// Scans at most the first 100 lines for the last non-empty title and the
// first valid size line; reads no data row. `path` is copied into the result
// as given.
Result<LutFileInfo> parse_cube_header(std::string_view path);

// Refuses a path whose last component is a symbolic link, then resolves it
// to its canonical form (which must exist).
Result<std::filesystem::path> validate_path(std::string_view path);

// The bodies of the three commands, run on the calling thread.
Result<std::vector<LutFileInfo>> list_lut_files(std::string_view directory);
Result<LutFileInfo> validate_lut_file(std::string_view path);
Result<LutFileInfo> parse_lut_file(std::string_view path);

// Registers the three commands; each runs its body on the blocking pool.
Result<void> register_lut_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::lut

template <>
struct tavik::json::Codec<tavik::commands::lut::LutFileInfo>
    : tavik::json::Record<tavik::commands::lut::LutFileInfo, "LutFileInfo"> {
    using L = tavik::commands::lut::LutFileInfo;
    static constexpr auto fields = std::tuple{
        field<"title">(&L::title),
        field<"lut_type">(&L::lut_type),
        field<"size">(&L::size),
        field<"path">(&L::path),
    };
};

// Compiled once, in lut.cpp.
TAVIK_JSON_EXTERN(tavik::commands::lut::LutFileInfo);
