#include "previz_shot/shot_page.hpp"

#include <cmath>
#include <vector>

#include "previz_cuts/cuts_validate.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/page_runtime.hpp"
#include "utils/json/value.hpp"

namespace tavik::previz_shot {

namespace {

const CameraHeader* camera_by_id(const SceneHeader& header, std::string_view id) {
    for (const CameraHeader& camera : header.cameras) {
        if (camera.id == id) return &camera;
    }
    return nullptr;
}

std::unexpected<PrevizShotError> unknown_camera(std::string_view id) {
    return std::unexpected(PrevizShotError{PrevizShotError::UnknownCamera{std::string(id)}});
}

bool has_string_id(const nlohmann::json& element, auto&& accept) {
    if (!element.is_object()) return false;
    const auto id = element.find("id");
    return id != element.end() && id->is_string() && accept(id->get_ref<const std::string&>());
}

// Keeps the cameras whose "id" passes `accept`; a "cameras" that is not a
// list is left as it is.
void keep_cameras(nlohmann::json& scene, auto&& accept) {
    if (!scene.is_object()) return;
    const auto cameras = scene.find("cameras");
    if (cameras == scene.end() || !cameras->is_array()) return;
    nlohmann::json kept = nlohmann::json::array();
    for (nlohmann::json& camera : *cameras) {
        if (has_string_id(camera, accept)) kept.push_back(std::move(camera));
    }
    *cameras = std::move(kept);
}

void keep_cut_cameras(nlohmann::json& scene, std::span<const previz_cuts::CameraCut> cuts) {
    keep_cameras(scene, [&](const std::string& id) {
        for (const previz_cuts::CameraCut& cut : cuts) {
            if (cut.camera_id == id) return true;
        }
        return false;
    });
}

void drop_cuts(nlohmann::json& scene) {
    if (scene.is_object()) scene.erase("camera_cuts");
}

// Compact, keys sorted, with "<" as \u003c: no text of the scene can close
// the script element that holds it.
ShotResult<std::string> scene_script_text(const nlohmann::json& scene) {
    auto text = json::to_text(scene, json::TextForm{.pretty = false, .non_finite_as_null = true});
    if (!text) return shot_invalid(text.error().to_string());
    std::size_t angles = 0;
    for (char c : *text) angles += c == '<' ? 1 : 0;
    if (angles == 0) return std::move(*text);
    std::string out;
    out.reserve(text->size() + angles * 5);
    for (char c : *text) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

}  // namespace

std::string attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

ShotResult<std::string> render_document(const SceneHeader& header, const CameraHeader& camera,
                                        const nlohmann::json& scene, bool sequence,
                                        const std::optional<std::string>& plan, double start, double end) {
    auto scene_text = scene_script_text(scene);
    if (!scene_text) return std::unexpected(std::move(scene_text.error()));
    const PageSize size = page_size(camera);
    const std::string width = std::to_string(size.width);
    const std::string height = std::to_string(size.height);
    const std::string_view runtime = page_runtime();

    std::string out;
    out.reserve(scene_text->size() + runtime.size() + 1024);
    out += "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
           "html,body{margin:0;padding:0;background:transparent;overflow:hidden}</style></head><body>\n<div";
    append_attribute(out, "data-composition-id", attribute("previz-" + header.id + "-" + camera.id));
    append_attribute(out, "data-width", width);
    append_attribute(out, "data-height", height);
    append_attribute(out, "data-duration", number_text(end - start));
    append_attribute(out, "data-fps", number_text(header.fps));
    append_attribute(out, "data-scene", attribute(header.id));
    append_attribute(out, "data-camera", attribute(camera.id));
    append_attribute(out, "data-sequence", sequence ? "true" : "false");
    append_attribute(out, "data-scene-start", number_text(start));
    if (plan) append_attribute(out, "data-plan", attribute(*plan));
    append_attribute(out, "style", "position:relative;width:" + width + "px;height:" + height + "px");
    out += "></div>\n<script type=\"application/json\" id=\"previz-scene\">";
    out += *scene_text;
    out += "</script>\n<script>";
    out += runtime;
    out += "</script>\n</body></html>\n";
    if (out.size() > kMaxPageBytes) {
        return std::unexpected(PrevizShotError{PrevizShotError::TooLarge{camera.code, out.size()}});
    }
    return out;
}

ShotResult<std::string> render_shot_range(const SceneHeader& header, const CameraHeader& camera,
                                          nlohmann::json trimmed, double start, double end) {
    drop_cuts(trimmed);
    keep_cameras(trimmed, [&](const std::string& id) { return id == camera.id; });
    return render_document(header, camera, trimmed, false, std::nullopt, start, end);
}

ShotResult<std::string> shot_html(std::string_view scene_text, std::string_view camera_id) {
    auto parsed = parse_scene(scene_text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const CameraHeader* camera = camera_by_id(parsed->first, camera_id);
    if (camera == nullptr) return unknown_camera(camera_id);
    return render_shot_range(parsed->first, *camera, std::move(parsed->second), camera->in, camera->out);
}

ShotResult<std::string> shot_html_range(std::string_view scene_text, std::string_view camera_id, double start,
                                        double end) {
    auto parsed = parse_scene(scene_text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const CameraHeader* camera = camera_by_id(parsed->first, camera_id);
    if (camera == nullptr) return unknown_camera(camera_id);
    const bool inside = std::isfinite(start) && std::isfinite(end) && camera->in <= start && start < end &&
                        end <= camera->out;
    if (!inside) {
        return shot_invalid("range " + number_text(start) + ".." + number_text(end) + " must lie within shot " +
                            camera->code + " (" + number_text(camera->in) + ".." + number_text(camera->out) + ")");
    }
    return render_shot_range(parsed->first, *camera, std::move(parsed->second), start, end);
}

ShotResult<std::string> sequence_html(std::string_view scene_text, std::span<const previz_cuts::CameraCut> cuts) {
    auto parsed = parse_scene(scene_text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const SceneHeader& header = parsed->first;
    nlohmann::json& scene = parsed->second;
    std::vector<previz_cuts::CameraCut> snapped(cuts.begin(), cuts.end());
    for (previz_cuts::CameraCut& cut : snapped) {
        cut.start_sec = previz_scene::snap_to_frame(cut.start_sec, header.fps);
        cut.end_sec = previz_scene::snap_to_frame(cut.end_sec, header.fps);
    }
    std::vector<std::string> camera_ids;
    camera_ids.reserve(header.cameras.size());
    for (const CameraHeader& camera : header.cameras) camera_ids.push_back(camera.id);
    if (auto ok = previz_scene::cuts::validate(snapped, camera_ids, header.fps); !ok) {
        return shot_invalid(ok.error().to_string());
    }
    if (snapped.empty()) return shot_invalid("select at least one camera cut");
    auto cut_value = json::to_value(snapped);
    if (!cut_value) return shot_invalid(cut_value.error().to_string());
    if (scene.is_object()) scene["camera_cuts"] = std::move(*cut_value);
    const CameraHeader* first = camera_by_id(header, snapped.front().camera_id);
    if (first == nullptr) return unknown_camera(snapped.front().camera_id);
    const PageSize size = page_size(*first);
    for (const previz_cuts::CameraCut& cut : snapped) {
        const CameraHeader* camera = camera_by_id(header, cut.camera_id);
        if (camera == nullptr) continue;
        const PageSize other = page_size(*camera);
        if (other != size) {
            return shot_invalid("every cut of a sequence must share one aspect: " + first->code + " is " +
                                std::to_string(size.width) + "×" + std::to_string(size.height) + ", " + camera->code +
                                " is " + std::to_string(other.width) + "×" + std::to_string(other.height));
        }
    }
    keep_cut_cameras(scene, snapped);
    return render_document(header, *first, scene, true, std::nullopt, snapped.front().start_sec,
                           snapped.back().end_sec);
}

ShotResult<std::string> plan_html(std::string_view scene_text, std::span<const previz_cuts::CameraCut> cuts) {
    auto parsed = parse_scene(scene_text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (cuts.empty()) return shot_invalid("a cut plan needs a cut");
    const SceneHeader& header = parsed->first;
    const CameraHeader* first = camera_by_id(header, cuts.front().camera_id);
    if (first == nullptr) return unknown_camera(cuts.front().camera_id);
    nlohmann::json& scene = parsed->second;
    drop_cuts(scene);
    keep_cut_cameras(scene, cuts);
    const std::vector<previz_cuts::CameraCut> listed(cuts.begin(), cuts.end());
    auto plan = json::to_text(listed, json::TextForm{.pretty = false, .non_finite_as_null = true});
    if (!plan) return shot_invalid(plan.error().to_string());
    return render_document(header, *first, scene, false, std::move(*plan), cuts.front().start_sec,
                           cuts.front().end_sec);
}

}  // namespace tavik::previz_shot
