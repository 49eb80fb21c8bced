#pragma once
// What a shot page reads of a scene document: its id, frame rate and each
// camera's shot code, span and sensor. Keys it does not name are ignored,
// so any document the scene model writes (or a newer one) can be shot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "previz_shot/shot_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_shot {

inline constexpr std::size_t kMaxShotCodeChars = 64;

struct SensorHeader {
    double width = 0;  // millimetres
    double height = 0;
    friend bool operator==(const SensorHeader&, const SensorHeader&) = default;
};

struct CameraHeader {
    std::string id;
    std::string code;
    double in = 0;   // scene seconds
    double out = 0;
    std::optional<SensorHeader> sensor;  // absent: 24.89 x 14.0 mm
    friend bool operator==(const CameraHeader&, const CameraHeader&) = default;
};

struct SceneHeader {
    std::string id;
    double fps = 0;
    std::vector<CameraHeader> cameras;
    friend bool operator==(const SceneHeader&, const SceneHeader&) = default;
};

struct PageSize {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    friend bool operator==(const PageSize&, const PageSize&) = default;
};

// The page of a sensor: the long side at most 1920, the short at most
// 1080, both even; 1920 x 1080 for a sensor whose ratio is unusable.
PageSize page_size(double sensor_width, double sensor_height);
PageSize page_size(const CameraHeader& camera);

// The header, checked (fps positive, each shot code 1-64 Unicode letters,
// digits, "-" or "_" and unique ignoring case, each span rising), and the
// document as compat::read_document brings it up to date; else Invalid.
ShotResult<std::pair<SceneHeader, nlohmann::json>> parse_scene(std::string_view text);

// parse_scene's verdict alone: the shot pages' reading of a scene.
ShotResult<void> check_scene_document(std::string_view text);

// The shortest decimal that reads back to `value`, never with an exponent
// and without a fractional part when whole ("24", "0.5", "240.5").
std::string number_text(double value);

}  // namespace tavik::previz_shot

template <>
struct tavik::json::Codec<tavik::previz_shot::SensorHeader>
    : tavik::json::Record<tavik::previz_shot::SensorHeader, "SensorHeader"> {
    using M = tavik::previz_shot::SensorHeader;
    static constexpr auto fields = std::tuple{field<"width">(&M::width), field<"height">(&M::height)};
};

template <>
struct tavik::json::Codec<tavik::previz_shot::CameraHeader>
    : tavik::json::Record<tavik::previz_shot::CameraHeader, "CameraHeader"> {
    using M = tavik::previz_shot::CameraHeader;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"code">(&M::code),
        field<"in">(&M::in),
        field<"out">(&M::out),
        field<"sensor">(&M::sensor).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_shot::SceneHeader>
    : tavik::json::Record<tavik::previz_shot::SceneHeader, "SceneHeader"> {
    using M = tavik::previz_shot::SceneHeader;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"fps">(&M::fps),
        field<"cameras">(&M::cameras),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_shot::SensorHeader);
TAVIK_JSON_EXTERN(tavik::previz_shot::CameraHeader);
TAVIK_JSON_EXTERN(tavik::previz_shot::SceneHeader);
