// A new scene folder with its first "scene.json".

#include <system_error>

#include "previz_scene/document_keeping.hpp"
#include "previz_scene/folder_name.hpp"
#include "previz_scene/scene_dir.hpp"
#include "previz_scene_checks/validate.hpp"
#include "utils/atomic_write.hpp"
#include "utils/debug_quote.hpp"
#include "utils/uuid.hpp"

namespace tavik::previz_scene {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSceneIdDigits = 12;

}  // namespace

runtime::Task<Result<SceneWrite>> create_scene(fs::path project, std::string name, double fps) {
    auto folder = scene_dir(project, name);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    // scene_dir has checked the name, so this only trims it.
    auto trimmed = checked_folder_name(name);
    if (!trimmed) co_return std::unexpected(std::move(trimmed.error()));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*folder, ec))) {
        co_return std::unexpected(TavikError::edit_rejected(
            utils::debug_quoted(*trimmed) + " is already a scene or a folder in the project; pick another name"));
    }
    Scene scene;
    scene.version = 1;
    scene.id = utils::Uuid::v4().to_simple_string().substr(0, kSceneIdDigits);
    scene.name = std::move(*trimmed);
    scene.fps = fps;
    if (auto ok = checks::validate(scene); !ok) co_return std::unexpected(std::move(ok.error()));
    auto text = document_keeping(scene, {});
    if (!text) co_return std::unexpected(std::move(text.error()));
    fs::create_directories(*folder, ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec));
    // Atomic, so a failed write never leaves a half-written scene that every
    // later read would refuse.
    auto written = co_await utils::write_bytes_atomic(*folder / "scene.json", std::move(*text));
    if (!written) co_return std::unexpected(written.error().to_tavik_error());
    co_return SceneWrite{std::move(*folder), std::move(scene)};
}

}  // namespace tavik::previz_scene
