#include "previz_scene_checks/checks.hpp"

#include <cmath>

#include "previz_scene/camera.hpp"
#include "previz_scene/made_piece.hpp"
#include "utils/text.hpp"

#include "utils/debug_quote.hpp"

namespace tavik::previz_scene::checks {

namespace {

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string owned(std::string_view owner, std::string_view rest) { return std::string(owner) + ": " + std::string(rest); }

// Names come from JSON text, so they are UTF-8: a character is a byte that
// does not continue another.
std::size_t utf8_chars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Written so that a NaN fails.
bool within(double v, double low, double high) { return v >= low && v <= high; }

constexpr const char* kFramingHint =
    "Use scene_get for actor ids: subject is the actor being filmed, over is a different foreground actor; omit "
    "over for a two-shot, or omit with for an over-the-shoulder shot";

}  // namespace

Result<void> check(bool test, std::string_view message) {
    if (test) return {};
    return std::unexpected(TavikError::edit_rejected(std::string(message)));
}

bool is_valid_id(std::string_view id) {
    bool ok = !id.empty() && id.size() <= kMaxIdLength;
    for (char c : id) ok = ok && id_char(c);
    return ok;
}

Result<void> check_id(std::string_view id, std::set<std::string>& seen) {
    if (!is_valid_id(id)) {
        return check(false, "id " + utils::debug_quoted(id) + " must be 1-" + std::to_string(kMaxIdLength) +
                                " letters, digits, - or _");
    }
    if (!seen.emplace(id).second) return check(false, "two things in the scene share the id " + utils::debug_quoted(id));
    return {};
}

Result<void> check_times(std::string_view owner, std::span<const double> times) {
    if (times.empty()) return check(false, owned(owner, "needs at least one mark"));
    // Written so that a NaN fails every comparison.
    bool ok = std::isfinite(times[0]) && times[0] >= 0.0;
    for (std::size_t i = 1; ok && i < times.size(); ++i) ok = std::isfinite(times[i]) && times[i] > times[i - 1];
    return check(ok, owned(owner, "mark times must start at 0 or later and rise"));
}

Result<void> check_point(std::string_view owner, std::span<const double> point) {
    bool ok = true;
    for (double v : point) ok = ok && std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
    return check(ok, owned(owner, "positions must be numbers within 1000 m"));
}

Result<void> check_name(std::string_view owner, std::string_view name) {
    const bool ok = !utils::trim_unicode_space(name).empty() && utf8_chars(name) <= kMaxNameChars;
    return check(ok, owned(owner, "name must be 1-" + std::to_string(kMaxNameChars) + " characters"));
}

bool is_hex_color(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (char c : text.substr(1)) {
        if (!hex_digit(c)) return false;
    }
    return true;
}

Result<void> check_parts(std::string_view owner, std::span<const PiecePart> parts) {
    if (parts.empty() || parts.size() > kMaxParts) {
        return check(false, owned(owner, "parts are 1-" + std::to_string(kMaxParts) + " shapes"));
    }
    for (const PiecePart& part : parts) {
        bool position = true;
        bool size = true;
        for (double v : part.position) position = position && std::isfinite(v) && std::fabs(v) <= kMaxCoordinate;
        for (double v : part.size) size = size && v > 0.0 && v <= kMaxCoordinate;
        if (!position) {
            return check(false, owned(owner, "a part's position is metres from the piece's bottom centre, within 1000 m"));
        }
        if (!size) return check(false, owned(owner, "a part's size must be above 0 m and at most 1000 m"));
        if (part.rotation) {
            bool finite = true;
            for (double v : *part.rotation) finite = finite && std::isfinite(v);
            if (!finite) return check(false, owned(owner, "a part's rotation is degrees"));
        }
        if (part.color && !is_hex_color(*part.color)) return check(false, owned(owner, "a part's color must be #rrggbb"));
        if (part.shade && !within(*part.shade, 0.0, 1.0)) return check(false, owned(owner, "a part's shade must be 0-1"));
    }
    return {};
}

Result<void> check_framing(std::string_view camera, const Framing& frame, const std::set<std::string>& actors,
                           const std::set<std::string>& pieces) {
    if (!actors.contains(frame.subject)) {
        return check(false, owned(camera,
                                  "frame.subject must be the id of an actor in the scene; to film a vehicle or another "
                                  "set piece, aim the camera at it (aim, focal) instead of frame"));
    }
    if (frame.over && (!actors.contains(*frame.over) || *frame.over == frame.subject)) {
        return check(false, owned(camera, std::string("frame.over must be the id of another actor in the scene. ") +
                                              kFramingHint));
    }
    if (frame.with) {
        const bool other_actor = actors.contains(*frame.with) && *frame.with != frame.subject;
        if (!other_actor && !pieces.contains(*frame.with)) {
            return check(false, owned(camera, "frame.with must be the id of another actor or a set piece in the scene"));
        }
    }
    if (frame.with && frame.over) {
        return check(false, owned(camera,
                                  std::string("a frame is a two-shot (with) or over a shoulder (over), not both. ") +
                                      kFramingHint));
    }
    return {};
}

}  // namespace tavik::previz_scene::checks
