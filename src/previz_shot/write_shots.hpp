#pragma once
// The shot pages of a scene folder written as files, one "<code>.html" per
// camera. A page that already holds the same text is left alone, so an
// unchanged scene keeps its files' times; a changed page replaces the old
// one whole, never leaving half a page behind.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "previz_shot/shot_error.hpp"

namespace tavik::previz_shot {

struct ShotFile {
    std::string camera;           // the camera's id
    std::filesystem::path path;   // the page file
    bool written = false;         // false when the file already held this page
    friend bool operator==(const ShotFile&, const ShotFile&) = default;
};

// Blocking file work: run it on the blocking pool. `cameras`, when given,
// names the cameras to write (an empty list writes none). The first failure
// ends it; pages written before it stay.
ShotResult<std::vector<ShotFile>> write_scene_shots(const std::filesystem::path& scene_folder,
                                                    const std::filesystem::path& output_folder,
                                                    const std::optional<std::vector<std::string>>& cameras);

}  // namespace tavik::previz_shot
