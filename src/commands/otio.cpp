#include "commands/otio.hpp"
#include "utils/json/value.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

#include "bridge/project_from_ast.hpp"
#include "bridge/project_to_ast.hpp"
#include "bridge/sequence_rate.hpp"
#include "bridge/to_ast_clip.hpp"
#include "persistence/canvas_materialization.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/interchange/otio.hpp"
#include "types/marker.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "types/transition.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::otio {
namespace {

// Far beyond any real timeline (ten thousand clips take a few megabytes);
// a larger file is refused before it is read into memory.
constexpr std::uintmax_t kMaxDocumentBytes = std::uintmax_t{256} << 20;

OtioReport report_of(taviklang::interchange::ImportReport report) {
    return OtioReport{std::move(report.warnings), std::move(report.dropped)};
}

TavikError read_error(const std::string& why) { return TavikError::io("Failed to read OTIO file: " + why); }

Result<std::string> read_document_file(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(read_error(ec.message()));
    if (size > kMaxDocumentBytes) return std::unexpected(read_error("file is larger than 256 MiB"));
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno != 0 ? errno : EIO;
        return std::unexpected(read_error(std::error_code(error, std::generic_category()).message()));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(read_error(std::error_code(EIO, std::generic_category()).message()));
    if (!json::detail::valid_utf8(text)) return std::unexpected(read_error("stream did not contain valid UTF-8"));
    return text;
}

// What the sequence has beyond its tracks' text: its name and rate, each
// track's kind, the way into each track's first clip, and its markers.
taviklang::interchange::OtioExportOptions sequence_options(const types::Sequence& sequence, std::size_t tracks) {
    namespace ast = taviklang::ast;
    taviklang::interchange::OtioExportOptions options;
    if (!sequence.name.empty()) options.timeline_name = sequence.name;
    if (sequence.fps > 0) options.fps = sequence.fps;
    if (sequence.tracks.size() == tracks) {
        bridge::with_sequence_fps(sequence.fps, [&] {
            for (const types::Track& track : sequence.tracks) {
                options.track_kinds.emplace_back(track.track_type == types::TrackType::Audio ? "Audio" : "Video");
                std::optional<ast::TransitionNode> leading;
                const types::clip::Clip* first = nullptr;
                for (const auto& item : track.clips) {
                    const auto* clip = item.get_if<types::clip::Clip>();
                    if (clip && (!first || clip->timeline_in < first->timeline_in)) first = clip;
                }
                if (first && first->transition_in) leading = bridge::transition_to_ast(*first->transition_in);
                options.leading_transitions.push_back(std::move(leading));
            }
        });
    }
    for (const types::Marker& m : sequence.markers) {
        taviklang::interchange::OtioTimelineMarker marker;
        marker.at = ast::Time::from_secs_f64(m.time_secs);
        if (m.duration_secs) marker.duration = ast::Time::from_secs_f64(*m.duration_secs);
        marker.name = m.name;
        marker.color = m.color;
        marker.comment = m.comment;
        options.markers.push_back(std::move(marker));
    }
    return options;
}

types::Time model_time(const taviklang::ast::Time& t) { return types::Time::from_rational(t.num, t.den); }

// The import's sequence gets what the document's tracks could not carry.
void apply_to_sequence(const taviklang::interchange::OtioImport& imported, types::Sequence& sequence) {
    if (imported.timeline_name) sequence.name = *imported.timeline_name;
    if (sequence.tracks.size() == imported.track_kinds.size()) {
        for (std::size_t i = 0; i < sequence.tracks.size(); ++i) {
            types::Track& track = sequence.tracks[i];
            // OpenTimelineIO's kind, not the track's name, says what it holds.
            if (imported.track_kinds[i] == "Audio") track.track_type = types::TrackType::Audio;
            if (imported.track_kinds[i] == "Video") track.track_type = types::TrackType::Video;
            if (i >= imported.leading_transitions.size() || !imported.leading_transitions[i]) continue;
            types::clip::Clip* first = nullptr;
            for (auto& item : track.clips) {
                auto* clip = item.get_if<types::clip::Clip>();
                if (clip && (!first || clip->timeline_in < first->timeline_in)) first = clip;
            }
            if (!first) continue;
            const taviklang::ast::TransitionNode& node = *imported.leading_transitions[i];
            types::Transition transition;
            transition.id = utils::Uuid::v4();
            transition.transition_type = types::TransitionType::Dissolve;
            transition.duration = model_time(node.duration.time);
            transition.alignment = types::TransitionAlign::Start;
            first->transition_in = transition;
        }
    }
    for (const taviklang::interchange::OtioTimelineMarker& m : imported.markers) {
        types::Marker marker;
        marker.id = utils::Uuid::v4();
        marker.time_secs = m.at.to_seconds();
        if (m.duration) marker.duration_secs = m.duration->to_seconds();
        marker.name = m.name;
        marker.color = m.color;
        marker.comment = m.comment;
        sequence.markers.push_back(std::move(marker));
    }
}

runtime::Task<Result<OtioReport>> export_otio_file(std::shared_ptr<state::ProjectSession> session, std::string path) {
    state::app::AppState& app_state = session->state();
    if (auto pending = co_await project::canvas_materialization::reject_pending_canvas_export(app_state); !pending) {
        co_return std::unexpected(std::move(pending.error()));
    }
    Result<ExportedText> exported = std::unexpected(TavikError::internal("OTIO export did not run"));
    {
        auto project = co_await app_state.project.project.read();
        exported = project_to_otio(*project);
    }
    if (!exported) co_return std::unexpected(std::move(exported.error()));
    // Through a temporary beside the file, so a failed write leaves an
    // earlier export intact; missing folders are created on the way.
    const std::filesystem::path destination(path);
    std::string bytes = std::move(exported->text);
    const utils::AtomicWriteResult written = co_await utils::write_bytes_atomic(destination, std::move(bytes));
    if (!written) {
        if (const auto* io = written.error().as<utils::AtomicWriteError::Io>()) {
            co_return std::unexpected(TavikError::io(io->source.message()));
        }
        co_return std::unexpected(written.error().to_tavik_error());
    }
    co_return std::move(exported->report);
}

// Nothing is locked while the file is read and converted; the window's
// project changes only once the whole import has succeeded.
runtime::Task<Result<OtioReport>> import_otio_file(std::shared_ptr<state::ProjectSession> session, std::string path) {
    auto work = [path = std::move(path)]() -> Result<std::pair<types::ProjectState, OtioReport>> {
        auto text = read_document_file(path);
        if (!text) return std::unexpected(std::move(text.error()));
        return project_from_otio(*text);
    };
    auto imported = co_await runtime::spawn_blocking(std::move(work));
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    auto& [project_state, report] = *imported;
    co_await sequence::replace_with_imported(session->state(), std::move(project_state));
    co_return std::move(report);
}

}  // namespace

Result<ExportedText> project_to_otio(const types::ProjectState& project) {
    auto file = bridge::project_to_ast_inner(project, true, false);
    if (!file) return std::unexpected(file.error().to_tavik_error());
    taviklang::interchange::OtioExportOptions options;
    if (const auto main = bridge::main_sequence_index(project)) {
        options = sequence_options(project.sequences[*main], file->tracks.size());
    }
    auto exported = taviklang::interchange::export_otio(*file, options);
    if (!exported) return std::unexpected(TavikError::edit_rejected("OTIO export failed: " + exported.error().to_string()));
    return ExportedText{std::move(exported->text), report_of(std::move(exported->report))};
}

Result<std::pair<types::ProjectState, OtioReport>> project_from_otio(std::string_view text) {
    auto imported = taviklang::interchange::import_otio(text);
    if (!imported) return std::unexpected(TavikError::edit_rejected("OTIO import failed: " + imported.error().to_string()));
    // Clip names of other editors ("Clip-001") become clip ids, which the
    // project holds as UUIDs only: such a clip gets a fresh id instead of
    // failing the whole import.
    for (taviklang::ast::TrackBlock& track : imported->file.tracks) {
        for (taviklang::ast::TrackItem& item : track.items) {
            auto* clip = std::get_if<taviklang::ast::ClipNode>(&item.item);
            if (clip && clip->id && !utils::Uuid::parse(*clip->id)) clip->id.reset();
        }
    }
    auto project = bridge::ast_to_project_unconformed(imported->file);
    if (!project) return std::unexpected(project.error().to_tavik_error());
    bridge::finish_ast_import(*project, nullptr);
    if (const auto main = bridge::main_sequence_index(*project)) {
        apply_to_sequence(*imported, project->sequences[*main]);
    }
    return std::pair{std::move(*project), report_of(std::move(imported->report))};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "export_otio_file", &export_otio_file, ipc::arg::session("state"),
                                       ipc::arg::json<std::string>("path"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "import_otio_file", &import_otio_file, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("path"));
}

}  // namespace tavik::commands::otio

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::otio::OtioReport);
