#pragma once
// What one clip render writes to disk: a private staging folder inside the
// project's clips folder, where the renderer writes, and the move of the
// finished file into the clips folder under its final name. Both steps
// refuse to go through symbolic links and re-check the folder they work in,
// so a render cannot be redirected out of the project; the move never
// replaces an existing file. Dropping the value removes the staging folder
// and everything in it.
//
//   auto files = ClipRenderFiles::create(root);      // <clips>/.render-{id}/
//   render_into(files->staging_file());              // render.mp4
//   if (auto published = files->publish(); !published) return published;
//   // <clips>/clip-{id}.mp4; the staging folder goes with `files`

#include <filesystem>

#include "base/error.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::timeline_clip_render {

class ClipRenderFiles {
public:
    // Creates the clips folder one level at a time (each level a real
    // folder, none a link) and a new staging folder in it. Blocking; holds
    // the project's workspace lifecycle lock while it runs.
    static Result<ClipRenderFiles> create(const std::filesystem::path& root);

    ClipRenderFiles(ClipRenderFiles&& other) noexcept;
    ClipRenderFiles& operator=(ClipRenderFiles&& other) noexcept;
    ClipRenderFiles(const ClipRenderFiles&) = delete;
    ClipRenderFiles& operator=(const ClipRenderFiles&) = delete;
    ~ClipRenderFiles();

    // Moves the rendered staging file to the output path, which must not
    // exist yet. Blocking; holds the workspace lifecycle lock while it runs.
    Result<void> publish();

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& staging_folder() const { return staging_folder_; }
    const std::filesystem::path& staging_file() const { return staging_file_; }
    const std::filesystem::path& output_path() const { return output_path_; }
    const utils::Uuid& id() const { return id_; }

private:
    ClipRenderFiles(std::filesystem::path root, std::filesystem::path clips, utils::Uuid id);
    void remove_staging() noexcept;

    std::filesystem::path root_;
    std::filesystem::path staging_folder_;
    std::filesystem::path staging_file_;
    std::filesystem::path output_path_;
    utils::Uuid id_;
};

// "clip-{id}.mp4"
std::string clip_file_name(const utils::Uuid& id);

}  // namespace tavik::commands::timeline_clip_render
