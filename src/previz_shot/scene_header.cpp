#include "previz_shot/scene_header.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "previz_scene/compat_document.hpp"
#include "utils/debug_quote.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_shot::SensorHeader);
TAVIK_JSON_INSTANTIATE(tavik::previz_shot::CameraHeader);
TAVIK_JSON_INSTANTIATE(tavik::previz_shot::SceneHeader);

namespace tavik::previz_shot {

namespace {

constexpr double kDefaultSensorWidth = 24.89;
constexpr double kDefaultSensorHeight = 14.0;

bool shot_code_char(UChar32 c) {
    if (c == '-' || c == '_') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = static_cast<UCharCategory>(u_charType(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Letters, digits, "-" and "_" of any script, 1 to 64 of them; and the
// code lower-cased, which tells codes apart as file names on a
// case-blind disk would.
bool shot_code_lowered(std::string_view code, std::string& lowered) {
    std::size_t chars = 0;
    std::int32_t i = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(code.data());
    const auto length = static_cast<std::int32_t>(code.size());
    lowered.clear();
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !shot_code_char(c)) return false;
        ++chars;
        const UChar32 lower = u_tolower(c);
        char buf[U8_MAX_LENGTH];
        std::int32_t n = 0;
        UBool bad = false;
        U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, U8_MAX_LENGTH, lower, bad);
        if (bad) return false;
        lowered.append(buf, static_cast<std::size_t>(n));
    }
    return chars >= 1 && chars <= kMaxShotCodeChars;
}

ShotResult<void> check_header(const SceneHeader& header) {
    if (!(std::isfinite(header.fps) && header.fps > 0.0)) {
        return shot_invalid("fps " + number_text(header.fps) + " is not positive");
    }
    std::unordered_set<std::string> seen;
    std::string lowered;
    for (const CameraHeader& camera : header.cameras) {
        if (!shot_code_lowered(camera.code, lowered)) {
            return shot_invalid("shot code " + utils::debug_quoted(camera.code) + " must be 1-" +
                                std::to_string(kMaxShotCodeChars) + " letters, digits, - or _");
        }
        if (!(std::isfinite(camera.in) && std::isfinite(camera.out) && camera.out > camera.in)) {
            return shot_invalid("shot " + camera.code + " ends at " + number_text(camera.out) + " before it starts at " +
                                number_text(camera.in));
        }
        if (!seen.insert(lowered).second) return shot_invalid("two cameras share the shot code " + camera.code);
    }
    return {};
}

std::uint32_t even_round(double v) {
    const double rounded = 2.0 * std::round(v / 2.0);
    return static_cast<std::uint32_t>(std::max(2.0, rounded));
}

}  // namespace

std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return "0";  // also -0
    // Fixed notation without a precision is the shortest that reads back.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc{}) return std::to_string(value);
    return std::string(buf, end);
}

PageSize page_size(double sensor_width, double sensor_height) {
    const double a = sensor_width / sensor_height;
    if (!(std::isfinite(a) && a > 0.0)) return {};
    const double long_ratio = std::max(a, 1.0 / a);
    const double short_px = std::min(1920.0 / long_ratio, 1080.0);
    const std::uint32_t long_side = even_round(long_ratio * short_px);
    const std::uint32_t short_side = even_round(short_px);
    if (a >= 1.0) return {long_side, short_side};
    return {short_side, long_side};
}

PageSize page_size(const CameraHeader& camera) {
    if (!camera.sensor) return page_size(kDefaultSensorWidth, kDefaultSensorHeight);
    return page_size(camera.sensor->width, camera.sensor->height);
}

ShotResult<std::pair<SceneHeader, nlohmann::json>> parse_scene(std::string_view text) {
    auto header = json::from_text<SceneHeader>(text);
    if (!header) return shot_invalid(header.error().to_string());
    if (auto ok = check_header(*header); !ok) return std::unexpected(std::move(ok.error()));
    auto document = previz_scene::compat::read_document(text);
    if (!document) return shot_invalid(document.error().to_string());
    return std::pair<SceneHeader, nlohmann::json>{std::move(*header), std::move(*document)};
}

// The scene check calls this on the text it has just written from a scene.
// The header reader walks the whole text (what it does not keep it still
// reads to the end, checking its syntax), so the document's own value tree,
// which such a text always makes, need not be built here.
ShotResult<void> check_scene_document(std::string_view text) {
    auto header = json::from_text<SceneHeader>(text);
    if (!header) return shot_invalid(header.error().to_string());
    return check_header(*header);
}

}  // namespace tavik::previz_shot
