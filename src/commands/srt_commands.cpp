#include "commands/srt_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <compare>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "caption/cue_time.hpp"
#include "caption/decode.hpp"
#include "caption/file_bytes.hpp"
#include "caption/import_error.hpp"
#include "caption/io/srt_file.hpp"
#include "caption/srt_parser.hpp"
#include "persistence/sync/project_sync_timeline_operations.hpp"
#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "state/project_sessions.hpp"
#include "types/clip/item.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"

namespace tavik::commands::srt {

namespace fs = std::filesystem;
using tavik::caption::caption_import_error;
using types::Time;
using types::Track;
using types::clip::CaptionClip;

namespace {

constexpr std::string_view kLogTarget = "commands::srt";

struct TimedCue {
    Time start;
    Time end;
    std::string text;
};

// Steps that touch only the file: check, read, decode, parse. None of them
// needs the project.
Result<std::vector<TimedCue>> read_cues(const std::string& file_path) {
    const fs::path path(file_path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(caption_import_error("not_found", "File not found: " + file_path));
    }
    auto bytes = tavik::caption::read_capped_bytes(path);
    if (!bytes) {
        return std::unexpected(caption_import_error("read", "Could not read SRT file: " + bytes.error()));
    }
    auto decoded = tavik::caption::decode_srt_bytes(*bytes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    log::info(kLogTarget, "SRT import: decoded source bytes",
              {{"path", file_path}, {"encoding", decoded->encoding}});
    auto entries = tavik::caption::parse_srt(decoded->text);
    if (!entries) return std::unexpected(caption_import_error("parse", entries.error().to_string()));
    std::vector<TimedCue> cues;
    cues.reserve(entries->size());
    for (auto& entry : *entries) {
        cues.push_back({tavik::caption::caption_time(entry.start), tavik::caption::caption_time(entry.end),
                        std::move(entry.text)});
    }
    return cues;
}

// The sequence with that id in a project, const or not; null when none.
template <class Project>
auto* find_sequence(Project& project, const utils::Uuid& id) {
    decltype(&project.sequences.front()) found = nullptr;
    for (auto& sequence : project.sequences) {
        if (sequence.id == id) found = &sequence;
        if (found) break;
    }
    return found;
}

// Everything under the project's write lock. The project changes only once
// the active sequence is known, so an earlier failure leaves it untouched.
Result<void> add_cues(state::app::AppState& app_state, types::ProjectState& project,
                      std::vector<TimedCue> cues, utils::Uuid& sequence_id) {
    const types::ProjectState before = project;
    if (!project.active_sequence_id) {
        return std::unexpected(
            caption_import_error("no_sequence", "No active sequence to import captions into"));
    }
    types::Sequence* sequence = find_sequence(project, *project.active_sequence_id);
    if (!sequence) {
        return std::unexpected(caption_import_error(
            "no_sequence", "Active sequence " + project.active_sequence_id->to_string() + " not found"));
    }
    sequence_id = sequence->id;
    const utils::Uuid track_id = find_or_create_caption_track(sequence->tracks);
    Track* track = nullptr;
    for (auto& candidate : sequence->tracks) {
        if (candidate.id == track_id) track = &candidate;
    }
    if (!track) return std::unexpected(TavikError::internal("Caption track disappeared"));
    track->clips.reserve(track->clips.size() + cues.size());
    for (auto& cue : cues) {
        track->clips.emplace_back(default_caption_clip(track_id, cue.start, cue.end, std::move(cue.text)));
    }
    std::stable_sort(track->clips.begin(), track->clips.end(), [](const auto& a, const auto& b) {
        return std::strong_order(a.timeline_in().to_seconds(), b.timeline_in().to_seconds()) < 0;
    });
    project.is_dirty = true;
    return project::project_sync_timeline_operations::record_import(app_state, before, project, false);
}

runtime::Task<Result<std::uint64_t>> import_srt(std::shared_ptr<state::ProjectSession> session,
                                                std::string file_path) {
    auto cues = co_await runtime::spawn_blocking([&file_path] { return read_cues(file_path); });
    if (!cues) co_return std::unexpected(std::move(cues.error()));
    const std::uint64_t count = cues->size();
    if (count == 0) co_return 0;

    state::app::AppState& app_state = session->state();
    utils::Uuid sequence_id;
    {
        auto project = co_await app_state.project.project.write();
        if (auto added = add_cues(app_state, *project, std::move(*cues), sequence_id); !added) {
            co_return std::unexpected(std::move(added.error()));
        }
    }
    co_await app_state.project.dirty->mark_sequence(sequence_id);
    co_return count;
}

// The file is written, never its folders; a missing folder is the write's
// own failure.
std::optional<TavikError> missing_folder(const std::string& file_path) {
    const fs::path folder = fs::path(file_path).parent_path();
    if (folder.empty()) return std::nullopt;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        const int error_number = errno;
        return TavikError::from_io(std::error_code(error_number, std::system_category()),
                                   os_error_text(error_number));
    }
    if (!S_ISDIR(info.st_mode)) {
        return TavikError::from_io(std::error_code(ENOTDIR, std::system_category()), os_error_text(ENOTDIR));
    }
    return std::nullopt;
}

// The read lock is held until the file is written, so no edit lands between
// the clips read and the text on disk.
runtime::Task<Result<void>> export_srt(std::shared_ptr<state::ProjectSession> session, std::string file_path) {
    auto project = co_await session->state().project.project.read();
    if (!project->active_sequence_id) co_return std::unexpected(TavikError::edit_rejected("No active sequence"));
    const types::Sequence* sequence = find_sequence(*project, *project->active_sequence_id);
    if (!sequence) {
        co_return std::unexpected(
            TavikError::edit_rejected("Sequence not found: " + project->active_sequence_id->to_string()));
    }
    const auto clips = tavik::caption::io::collect_caption_clips(sequence->tracks);
    if (clips.empty()) co_return std::unexpected(TavikError::edit_rejected("No caption clips to export"));
    std::string text = tavik::caption::io::generate_srt(clips);
    if (auto failure = missing_folder(file_path)) co_return std::unexpected(std::move(*failure));
    const utils::AtomicWriteResult written = co_await utils::write_bytes_atomic(file_path, std::move(text));
    if (!written) co_return std::unexpected(written.error().to_tavik_error());
    co_return Result<void>{};
}

}  // namespace

utils::Uuid find_or_create_caption_track(std::vector<Track>& tracks) {
    for (const Track& track : tracks) {
        if (track.track_type == types::TrackType::Caption) return track.id;
    }
    Track track;
    track.id = utils::Uuid::v4();
    track.name = "C1";
    track.track_type = types::TrackType::Caption;
    track.is_locked = false;
    track.is_muted = false;
    track.is_visible = true;
    track.height = 40;
    track.volume = types::Static<double>{1.0};
    track.pan = types::Static<double>{0.0};
    track.is_solo = false;
    track.automation_mode = types::AutomationMode::Read;
    tracks.push_back(std::move(track));
    return tracks.back().id;
}

CaptionClip default_caption_clip(const utils::Uuid& track_id, const Time& start, const Time& end,
                                 std::string text) {
    CaptionClip clip;
    clip.id = utils::Uuid::v4();
    clip.track_id = track_id;
    clip.timeline_in = start;
    clip.timeline_out = end;
    clip.content = std::move(text);
    clip.font_family = "Arial";
    clip.font_size = 48;
    clip.font_color = "#FFFFFF";
    clip.typography_transform = {.scale_x = 100, .scale_y = 100, .spacing = 0, .angle = 0};
    clip.text_align = types::clip::TextAlign::Center;
    clip.wrap_style = types::clip::CaptionWrapStyle::EndOfLine;
    clip.vertical_anchor = 1.0f;
    clip.position = types::Static<types::Position>{
        types::Position{types::DimensionValue::percent(50), types::DimensionValue::percent(85)}};
    return clip;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "import_srt", &import_srt, ipc::arg::session("state"),
                                       ipc::arg::json<std::string>("filePath"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "export_srt", &export_srt, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("filePath"));
}

}  // namespace tavik::commands::srt
