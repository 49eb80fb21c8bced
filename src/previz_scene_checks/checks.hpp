#pragma once
// The scene checks' shared steps. Every refusal is EditRejected whose text
// starts with the offending element's id and ": ", so the page can point at
// it; the first broken rule ends a check.

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::previz_scene {
struct PiecePart;
struct Framing;
}  // namespace tavik::previz_scene

namespace tavik::previz_scene::checks {

inline constexpr std::size_t kMaxIdLength = 64;
inline constexpr double kMaxCoordinate = 1000.0;  // metres from the origin
inline constexpr std::size_t kMaxNameChars = 120;
inline constexpr std::size_t kMaxParts = 200;

// Nothing when `test` holds, else EditRejected with `message`.
Result<void> check(bool test, std::string_view message);

// 1 to 64 ASCII letters, digits, "-" or "_": the form of every element id,
// which is also safe as a path component.
bool is_valid_id(std::string_view id);

// A valid id not in `seen`; added to it.
Result<void> check_id(std::string_view id, std::set<std::string>& seen);

// At least one time; the first finite and not below 0 (-0 passes), each
// later one finite and above the one before.
Result<void> check_times(std::string_view owner, std::span<const double> times);

// Every coordinate finite and within ±1000 m.
Result<void> check_point(std::string_view owner, std::span<const double> point);

// The name without surrounding white space is not empty, and the whole name
// has at most 120 characters: "<owner>: name must be 1-120 characters".
Result<void> check_name(std::string_view owner, std::string_view name);

// "#" and six hexadecimal digits, either case.
bool is_hex_color(std::string_view text);

// 1 to 200 parts, each with a position within ±1000 m, a size above 0 and
// at most 1000 m, a finite rotation, a #rrggbb colour and a 0-1 shade.
Result<void> check_parts(std::string_view owner, std::span<const PiecePart> parts);

// A camera mark's framing: the subject an actor, "over" another actor,
// "with" another actor or a set piece, never both. `actors` holds the ids of
// the scene's actors, `pieces` those of its set pieces.
Result<void> check_framing(std::string_view camera, const Framing& frame, const std::set<std::string>& actors,
                           const std::set<std::string>& pieces);

}  // namespace tavik::previz_scene::checks
