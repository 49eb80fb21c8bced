#pragma once
// Reading font files: the faces of a single font or a collection, and one
// collection face cut out as a standalone font the HTML engine can load.
// Pure functions of their input; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::fonts {

// Files above this size count as unreadable: nobody ships such a font, and
// reading one whole would only cost memory.
inline constexpr std::uintmax_t kMaxFontFileBytes = 256ull * 1024 * 1024;

struct FontFace {
    std::string family;              // trimmed, never empty
    std::string weight;              // "400", or "100 900" for a weight axis
    std::string style;               // "normal" or "italic"
    std::vector<std::string> names;  // full and PostScript names, table order
    std::uint32_t index = 0;         // index inside its file

    friend bool operator==(const FontFace&, const FontFace&) = default;
};

using Bytes = std::span<const std::uint8_t>;

// True for data that begins with a collection header ("ttcf", 12 bytes).
bool is_collection(Bytes data);

// The indexes worth trying: 1 for a single font; for a collection the
// announced count, bounded by how many face offsets the file can hold.
std::uint32_t face_count(Bytes data);

// The faces that parse and have a family name, in index order.
std::vector<FontFace> faces(Bytes data);

// The whole file (nothing for a file that cannot be read or exceeds
// kMaxFontFileBytes).
std::optional<std::string> read_font_file(const std::filesystem::path& path);

// faces() of the file at `path`; empty when it cannot be read.
std::vector<FontFace> from_path(const std::filesystem::path& path);

// The bytes to hand the HTML engine for face `index`: the data itself unless
// it is a collection, else that face rebuilt as a standalone font.
std::optional<std::string> web_font(Bytes data, std::uint32_t index);

// Convenience views of text as bytes.
inline Bytes as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tavik::fonts
