#pragma once
// The shot-match table as a file, and the clip it is meant for. A table is
// named by its content (SipHash-1-3 over its floats), so identical tables
// share one file and an existing file is reused, never rewritten; a new one
// is published whole through a temporary beside it, so a file under a
// table's name is always a finished table.
//
//   auto path = co_await write_cube_hashed(luts_dir, lut);   // .../shot-match-<16 hex>.cube
//   auto clip = find_media_clip(sequence, clip_id);

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "commands/color_match/transfer.hpp"
#include "runtime/runtime.hpp"
#include "types/clip/media.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::color_match::bake {

inline constexpr std::string_view kShotMatchTitle = "Tavik Shot Match";

// SipHash-1-3 (zero key) over every value in entry order, R, G, B, each as
// the little-endian bytes of its float bits.
std::uint64_t lut_content_hash(std::span<const transfer::Rgb> lut);
// "shot-match-" + the hash as 16 lower-case hexadecimal digits + ".cube".
std::string shot_match_file_name(std::span<const transfer::Rgb> lut);

// The .cube text: TITLE, LUT_3D_SIZE 33 (whatever the list's length), the
// unit domain, then one "R G B" line per entry with six decimals each.
std::string cube_text(std::string_view title, std::span<const transfer::Rgb> lut);

// Writes the table to `path` atomically (0666 before the umask). Io (or
// DiskFull) "write {path}: {error}".
runtime::Task<Result<void>> write_cube(std::filesystem::path path, std::string title, transfer::Lattice lut);

// The table's file in `directory` (created with its parents), written only
// when no regular file of its name is there yet. Io "create {directory}:
// {error}" or the error of write_cube.
runtime::Task<Result<std::filesystem::path>> write_cube_hashed(std::filesystem::path directory,
                                                               transfer::Lattice lut);

// The first media clip with that id, tracks and items in order; titles,
// captions, mattes, adjustment layers and nested sequences never match.
// EditRejected "clip {id} is not a media clip on the active sequence".
Result<types::clip::Clip> find_media_clip(const types::Sequence& sequence, const utils::Uuid& clip_id);

}  // namespace tavik::commands::color_match::bake
