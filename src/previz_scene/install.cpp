#include "previz_scene/install.hpp"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "previz_scene/scene_write_hook.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::previz_scene {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::previz_scene";

void warn_not_told(const std::string& why) {
    log::warn(kLogTarget, "scene editor not told of a scene write", {{"error", why}});
}

}  // namespace

void install(platform::AppHandle& app) {
    set_scene_write_hook_once([&app](std::string_view folder) {
        // A path that is not UTF-8 cannot become a JSON string; the writer
        // is not failed for it, the page just is not told.
        auto payload = json::to_value(std::string(folder));
        if (!payload) {
            warn_not_told(payload.error().to_string() + ": " + utils::lossy_utf8(folder));
            return;
        }
        try {
            app.emit_all(kSceneWrittenEvent, *payload);
        } catch (const std::exception& e) {
            warn_not_told(e.what());
        }
    });
}

}  // namespace tavik::previz_scene
