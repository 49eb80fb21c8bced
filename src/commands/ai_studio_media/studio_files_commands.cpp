#include "commands/ai_studio_media/studio_files_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ai_studio/media/clipboard_payload.hpp"
#include "ai_studio/media/media_files.hpp"
#include "commands/ai_studio_media/answer_forms.hpp"
#include "ai_studio/media/media_names.hpp"
#include "ai_studio/media_dir.hpp"
#include "persistence/media/media_audit.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::commands::ai_studio_media {

namespace {

namespace fs = std::filesystem;

// One call may name thousands of graph media; this bounds the blocking
// workers it occupies at once.
constexpr std::size_t kExistenceChunk = 64;
constexpr std::string_view kMissingAction = "graph-ref-missing";

runtime::Task<Result<fs::path>> media_dir_of(const std::shared_ptr<state::ProjectSession>& session) {
    auto project = co_await session->state().project.project.read();
    co_return ai_studio::ai_studio_media_dir(*project);
}

Result<void> make_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::create_directories(folder, ec) && ec) return std::unexpected(io_failure(ec));
    return {};
}

}  // namespace

runtime::Task<Result<std::vector<std::string>>> missing_media_paths(std::vector<std::string> paths) {
    const std::vector<std::string> candidates = missing_media_candidates(paths);
    std::vector<std::string> missing;
    for (std::size_t start = 0; start < candidates.size(); start += kExistenceChunk) {
        std::vector<std::string> chunk(candidates.begin() + static_cast<std::ptrdiff_t>(start),
                                       candidates.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(start + kExistenceChunk, candidates.size())));
        // One blocking worker checks the whole chunk: the run time has no
        // way to await many blocking jobs at once, and one worker per call
        // keeps a large graph from taking the pool from other commands.
        auto check = [chunk] {
            std::vector<bool> found;
            found.reserve(chunk.size());
            for (const std::string& path : chunk) found.push_back(media_path_exists(path));
            return found;
        };
        auto checking = runtime::spawn_blocking(std::move(check));
        const std::vector<bool> found = co_await std::move(checking);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (found[i]) {
                project::media_audit::clear_state(kMissingAction, chunk[i]);
            } else {
                project::media_audit::record_state(kMissingAction, chunk[i], "source=missing_media_paths");
                missing.push_back(chunk[i]);
            }
        }
    }
    co_return missing;
}

runtime::Task<Result<std::string>> move_extracted_frame_to_project(std::shared_ptr<state::ProjectSession> session,
                                                                   std::string temp_png_path,
                                                                   std::string frame_node_id) {
    auto media = co_await media_dir_of(session);
    if (!media) co_return std::unexpected(std::move(media.error()));
    auto lock = co_await lock_media_workspace(*media);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const fs::path frames = *media / "frames";
    if (auto made = make_folder(frames); !made) co_return std::unexpected(std::move(made.error()));
    const fs::path destination = frames / (sanitize_segment(frame_node_id) + ".png");
    const fs::path source(temp_png_path);
    auto check = [source]() -> std::expected<bool, std::error_code> {
        std::error_code ec;
        const bool found = fs::exists(source, ec);
        if (ec) return std::unexpected(ec);
        return found;
    };
    auto checking = runtime::spawn_blocking(std::move(check));
    auto exists = co_await std::move(checking);
    if (!exists) co_return std::unexpected(io_failure(exists.error()));
    if (!*exists) co_return std::unexpected(TavikError::io("frame source not found: " + temp_png_path));
    std::error_code renamed;
    fs::rename(source, destination, renamed);
    if (renamed) {
        // Typically the temporary lies on another volume: copy, then drop it.
        auto copied = co_await utils::copy_file_atomic(source, destination);
        if (!copied) co_return std::unexpected(io_failure(copied.error()));
        std::error_code ignored;
        fs::remove(source, ignored);
    }
    co_return path_answer(destination);
}

runtime::Task<Result<std::string>> save_clipboard_file(std::shared_ptr<state::ProjectSession> session,
                                                       std::string file_name, std::string base64_bytes) {
    const auto name = sanitize_file_name(file_name);
    if (!name) co_return std::unexpected(TavikError::edit_rejected("unusable clipboard file name: " + file_name));
    auto bytes = decode_clipboard_payload(base64_bytes);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    base64_bytes.clear();
    auto media = co_await media_dir_of(session);
    if (!media) co_return std::unexpected(std::move(media.error()));
    auto lock = co_await lock_media_workspace(*media);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    const fs::path sources = *media / "sources";
    if (auto made = make_folder(sources); !made) co_return std::unexpected(std::move(made.error()));
    const fs::path destination = sources / *name;
    auto written = co_await utils::write_bytes_atomic(destination, std::string(bytes->begin(), bytes->end()));
    if (!written) co_return std::unexpected(written.error().to_tavik_error());
    co_return path_answer(destination);
}

}  // namespace tavik::commands::ai_studio_media
