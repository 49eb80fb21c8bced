#include "previz_shot/write_shots.hpp"

#include <algorithm>
#include <system_error>

#include "previz_scene/scene_read.hpp"
#include "previz_shot/shot_page.hpp"
#include "utils/atomic_write.hpp"
#include "utils/read_file.hpp"

namespace tavik::previz_shot {

namespace {

std::unexpected<PrevizShotError> file_failure(std::string text) {
    return std::unexpected(PrevizShotError{PrevizShotError::File{std::move(text)}});
}

bool holds_text(const std::filesystem::path& file, const std::string& page) {
    auto existing = utils::read_text_file(file, kMaxPageBytes);
    return existing && *existing == page;
}

}  // namespace

ShotResult<std::vector<ShotFile>> write_scene_shots(const std::filesystem::path& scene_folder,
                                                    const std::filesystem::path& output_folder,
                                                    const std::optional<std::vector<std::string>>& cameras) {
    auto text = utils::read_text_file(scene_folder / "scene.json", previz_scene::kMaxSceneFileBytes);
    if (!text) return file_failure(text.error().to_string());
    auto parsed = parse_scene(*text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    std::error_code ec;
    std::filesystem::create_directories(output_folder, ec);
    if (ec) return file_failure(ec.message() + ": " + output_folder.string());

    std::vector<ShotFile> out;
    for (const CameraHeader& camera : parsed->first.cameras) {
        if (cameras && std::find(cameras->begin(), cameras->end(), camera.id) == cameras->end()) continue;
        auto page = render_shot_range(parsed->first, camera, parsed->second, camera.in, camera.out);
        if (!page) return std::unexpected(std::move(page.error()));
        ShotFile file{camera.id, output_folder / (camera.code + ".html"), false};
        if (!holds_text(file.path, *page)) {
            // Replaced whole: a reader (or a crash) never meets a torn page.
            auto written = utils::write_bytes_atomic_blocking(file.path, *page, std::nullopt);
            if (!written) return file_failure(written.error().to_string());
            file.written = true;
        }
        out.push_back(std::move(file));
    }
    return out;
}

}  // namespace tavik::previz_shot
