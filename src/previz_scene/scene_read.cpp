#include "previz_scene/scene_read.hpp"

#include <cmath>

#include "previz_parts/fold_groups.hpp"
#include "previz_scene/compat_document.hpp"
#include "previz_scene_checks/validate.hpp"
#include "utils/read_file.hpp"

namespace tavik::previz_scene {

namespace {

TavikError schema_mismatch(const std::string& why) {
    return TavikError::edit_rejected("scene.json does not match the scene schema: " + why);
}

}  // namespace

double snap_to_frame(double t, double fps) {
    if (!(std::isfinite(fps) && fps > 0.0) || !std::isfinite(t)) return t;
    return std::round(t * fps) / fps;  // std::round takes halves away from zero
}

Result<KeptScene> parse_keeping(std::string_view text) {
    auto document = compat::read_document(text);
    if (!document) return std::unexpected(schema_mismatch(document.error().to_string()));
    auto read = unknown::deserialize_keeping(*document);
    if (!read) return std::unexpected(schema_mismatch(read.error().to_string()));
    KeptScene out{std::move(read->first), std::move(read->second)};
    out.scene.set = previz_parts::fold_groups(std::move(out.scene.set));
    for (CameraCut& cut : out.scene.camera_cuts) {
        cut.start_sec = snap_to_frame(cut.start_sec, out.scene.fps);
        cut.end_sec = snap_to_frame(cut.end_sec, out.scene.fps);
    }
    if (auto ok = checks::validate(out.scene); !ok) return std::unexpected(std::move(ok.error()));
    return out;
}

Result<Scene> read_scene(const std::filesystem::path& folder) {
    auto text = utils::read_text_file(folder / "scene.json", kMaxSceneFileBytes);
    if (!text) return std::unexpected(text.error().to_tavik_error());
    auto parsed = parse_keeping(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::move(parsed->scene);
}

}  // namespace tavik::previz_scene
