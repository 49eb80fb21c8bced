#pragma once
// The four shot pages of a scene, each one self-contained HTML document
// that the HTML engine renders: a camera over its shot, a camera over part
// of it, a sequence following camera cuts, and a cut plan. The page embeds
// the scene document itself so the runtime draws exactly what was written.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "previz_cuts/camera_cut.hpp"
#include "previz_shot/scene_header.hpp"
#include "previz_shot/shot_error.hpp"

namespace tavik::previz_shot {

// The most a page may weigh, as for any HTML graphic; the runtime counts.
inline constexpr std::size_t kMaxPageBytes = 4'194'304;

// "&", then the double quote, "<" and ">" as character references.
std::string attribute(std::string_view text);

// The page of `camera` over [start, end] of scene time, from a scene value
// already trimmed for the page's kind; TooLarge over 4 MiB.
ShotResult<std::string> render_document(const SceneHeader& header, const CameraHeader& camera,
                                        const nlohmann::json& scene, bool sequence,
                                        const std::optional<std::string>& plan, double start, double end);

// One camera's page: the scene without its cut list and other cameras.
ShotResult<std::string> render_shot_range(const SceneHeader& header, const CameraHeader& camera,
                                          nlohmann::json scene, double start, double end);

ShotResult<std::string> shot_html(std::string_view scene_text, std::string_view camera_id);

// A span inside the camera's shot: in <= start < end <= out.
ShotResult<std::string> shot_html_range(std::string_view scene_text, std::string_view camera_id, double start,
                                        double end);

// The cuts snapped to the scene's frames and checked as the scene's own;
// every cut's camera must give the same page size.
ShotResult<std::string> sequence_html(std::string_view scene_text, std::span<const previz_cuts::CameraCut> cuts);

// The first cut's span, with every cut in data-plan, neither snapped nor checked.
ShotResult<std::string> plan_html(std::string_view scene_text, std::span<const previz_cuts::CameraCut> cuts);

}  // namespace tavik::previz_shot
