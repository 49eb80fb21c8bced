#include "commands/xmeml.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "bridge/project_from_ast.hpp"
#include "bridge/project_to_ast.hpp"
#include "media/bin_state.hpp"
#include "persistence/active_root.hpp"
#include "persistence/canvas_materialization.hpp"
#include "commands/project/media_reference.hpp"
#include "sequence/journal_records.hpp"
#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "taviklang/interchange/xmeml/export.hpp"
#include "taviklang/interchange/xmeml/import.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_identity.hpp"
#include "utils/path_components.hpp"
#include "utils/read_file.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::xmeml {

namespace {

namespace ast = taviklang::ast;
namespace ix = taviklang::interchange::xmeml;

// The change kind of the catalogue commit an import that brings media makes.
constexpr std::string_view kImportCommitKind = "xmeml-import";

std::string marker_color(const std::optional<ast::MarkerColor>& color) {
    if (!color) return "#4caf50";
    switch (*color) {
        case ast::MarkerColor::Red: return "#f44336";
        case ast::MarkerColor::Orange: return "#ff9800";
        case ast::MarkerColor::Yellow: return "#ffeb3b";
        case ast::MarkerColor::Green: return "#4caf50";
        case ast::MarkerColor::Cyan: return "#00bcd4";
        case ast::MarkerColor::Blue: return "#4a7aff";
        case ast::MarkerColor::Purple: return "#9c27b0";
        case ast::MarkerColor::Pink: return "#e91e63";
        case ast::MarkerColor::White: break;
    }
    return "#4caf50";
}

struct PreparedExport {
    std::string name;
    ix::XmemlExport exported;
};

// Everything of the export that needs the project, done under its read lock.
Result<PreparedExport> prepare_export(const types::ProjectState& project, const std::optional<utils::Uuid>& requested) {
    const std::optional<utils::Uuid> id = requested ? requested : project.active_sequence_id;
    if (!id) return std::unexpected(TavikError::edit_rejected("No sequence to export"));
    const auto found = std::find_if(project.sequences.begin(), project.sequences.end(),
                                    [&](const types::Sequence& s) { return s.id == *id; });
    if (found == project.sequences.end()) {
        return std::unexpected(TavikError::edit_rejected("Sequence " + id->to_string() + " not found"));
    }
    types::ProjectState copy = project;
    copy.sequences = {*found};
    copy.active_sequence_id = *id;
    auto file = bridge::project_to_ast_inner(copy, true, false);
    if (!file) return std::unexpected(file.error().to_tavik_error());
    inject_app_markers_into_ast(*file, found->markers);
    // The file describes this sequence, not the project's defaults for new
    // ones: its own rate, frame size and sample rate.
    if (file->project) {
        if (found->fps > 0) file->project->fps = found->fps;
        if (found->width > 0) file->project->width = found->width;
        if (found->height > 0) file->project->height = found->height;
        if (found->sample_rate > 0) file->project->sample_rate = found->sample_rate;
    }
    // One top-level track per sequence track, in order: each keeps its kind.
    ix::XmemlExportOptions options;
    for (const types::Track& track : found->tracks) {
        options.track_kinds.push_back(track.track_type == types::TrackType::Audio ? ix::XmemlTrackKind::Audio
                                                                                  : ix::XmemlTrackKind::Video);
    }
    auto exported = ix::export_xmeml(*file, found->name, options);
    if (!exported) return std::unexpected(TavikError::edit_rejected("XML export failed: " + exported.error().to_string()));
    return PreparedExport{found->name, std::move(*exported)};
}

runtime::Task<Result<XmemlReport>> export_xmeml_file(std::shared_ptr<state::ProjectSession> session, std::string path,
                                                     std::optional<utils::Uuid> sequence_id) {
    if (auto allowed = co_await project::canvas_materialization::reject_pending_canvas_export(session->state());
        !allowed) {
        co_return std::unexpected(std::move(allowed.error()));
    }
    Result<PreparedExport> prepared = std::unexpected(TavikError::internal("export not prepared"));
    {
        auto project = co_await session->state().project.project.read();
        prepared = prepare_export(*project, sequence_id);
    }
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    // Through a temporary beside the target: a failed write leaves an
    // earlier file at that path as it was. Missing folders are created.
    std::filesystem::path destination(path);
    std::string bytes = std::move(prepared->exported.xml);
    auto written = co_await utils::write_bytes_atomic(std::move(destination), std::move(bytes));
    if (!written) co_return std::unexpected(TavikError::io(written.error().to_string()));
    co_return XmemlReport{{prepared->name},
                          std::move(prepared->exported.report.warnings),
                          std::move(prepared->exported.report.dropped)};
}

// The file as UTF-8 text, or the reason it is not one.
std::expected<std::string, std::string> read_text_file(const std::string& path) {
    // The size first, for a message that says how large the file is.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (size > ix::kMaxXmemlBytes) {
        return std::unexpected("file of " + std::to_string(size) + " bytes exceeds the limit of " +
                               std::to_string(ix::kMaxXmemlBytes) + " bytes");
    }
    auto text = utils::read_text_file(path, ix::kMaxXmemlBytes);
    if (!text) return std::unexpected(text.error().brief_reason());
    return std::move(*text);
}

std::string canonical_or_same(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

// The sequence's markers as the XMEML file gave them, in track and item order.
std::vector<types::Marker> markers_of(const ast::TavikFile& file) {
    std::vector<types::Marker> markers;
    for (const ast::TrackBlock& track : file.tracks) {
        for (const ast::TrackItem& item : track.items) {
            const auto* m = std::get_if<ast::MarkerNode>(&item.item);
            if (m == nullptr) continue;
            types::Marker marker;
            marker.id = utils::Uuid::v4();
            marker.name = m->label;
            marker.color = marker_color(m->color);
            marker.comment = m->notes;
            marker.time_secs = m->at.time.to_seconds();
            if (m->end) marker.duration_secs = std::max(m->end->time.to_seconds() - marker.time_secs, 0.0);
            markers.push_back(std::move(marker));
        }
    }
    return markers;
}

struct Converted {
    const ix::XmemlSequence* source = nullptr;
    types::ProjectState project;
};

runtime::Task<Result<XmemlReport>> import_xmeml_file(std::shared_ptr<state::ProjectSession> session, std::string path) {
    auto read_work = [path] { return read_text_file(path); };
    std::expected<std::string, std::string> text = co_await runtime::spawn_blocking(std::move(read_work));
    if (!text) co_return std::unexpected(TavikError::io("Failed to read XML file: " + text.error()));
    auto imported = ix::import_xmeml(*text);
    if (!imported) co_return std::unexpected(TavikError::edit_rejected("XML import failed: " + imported.error().to_string()));

    // Every sequence is converted before the project is touched, so a
    // sequence that cannot be converted leaves the project as it was.
    std::vector<Converted> converted;
    converted.reserve(imported->sequences.size());
    for (const ix::XmemlSequence& sequence : imported->sequences) {
        auto project = bridge::ast_to_project_unconformed(sequence.file);
        if (!project) co_return std::unexpected(project.error().to_tavik_error());
        bridge::finish_ast_import(*project, nullptr);
        // The bridge tells a track's kind by its name; the file said which
        // section each came from, and that holds, whatever the track's name.
        if (!project->sequences.empty()) {
            std::vector<types::Track>& tracks = project->sequences.front().tracks;
            if (tracks.size() == sequence.track_kinds.size()) {
                for (std::size_t i = 0; i < tracks.size(); ++i) {
                    tracks[i].track_type = sequence.track_kinds[i] == ix::XmemlTrackKind::Audio
                                               ? types::TrackType::Audio
                                               : types::TrackType::Video;
                }
            }
        }
        converted.push_back({&sequence, std::move(*project)});
    }

    state::app::AppState& app = session->state();
    // Held to the end: a save waits for the import, so the catalogue commit
    // below never falls between a save's snapshot and its own commit.
    state::LifecycleGuard lifecycle = co_await app.project.lifecycle->lock();
    const std::optional<std::string> root = co_await project::media_actions::active_project_root(app);
    const std::optional<std::string> canonical_root = root ? std::optional(canonical_or_same(*root)) : std::nullopt;

    XmemlReport report;
    std::vector<utils::Uuid> added;
    bool media_added = false;
    {
        auto project = co_await app.project.project.write();
        // The sequences and their media go into a working copy; the window's
        // project takes it whole once the catalogue holds it.
        types::ProjectState working = *project;
        std::vector<std::size_t> created;  // indexes in `working.sequences`
        for (Converted& c : converted) {
            if (c.project.sequences.empty()) continue;
            // Only sequences that are added reference their media.
            if (canonical_root) {
                for (const types::MediaItem& item : c.project.media_items) {
                    std::string rest;
                    if (utils::strip_path_prefix(canonical_or_same(item.file_path), *canonical_root, rest)) continue;
                    auto work = [r = *root, p = item.file_path] { return project::media_reference::reference_one(r, p); };
                    (void)co_await runtime::spawn_blocking(std::move(work));
                }
            }
            types::Sequence incoming = std::move(c.project.sequences.front());
            incoming.name = unique_sequence_name(working, c.source->name);
            incoming.markers = markers_of(c.source->file);
            if (c.source->file.project && c.source->file.project->sample_rate) {
                incoming.sample_rate = *c.source->file.project->sample_rate;
            }
            const std::size_t before = working.media_items.size();
            const auto remap = merge_media_items(working, std::move(c.project.media_items));
            media_added = media_added || working.media_items.size() != before;
            for (types::Track& track : incoming.tracks) {
                for (types::clip::ClipItem& item : track.clips) {
                    if (auto* clip = item.get_if<types::clip::Clip>()) {
                        if (const auto to = remap.find(clip->media_ref); to != remap.end()) clip->media_ref = to->second;
                    }
                }
            }
            report.sequence_names.push_back(incoming.name);
            added.push_back(incoming.id);
            created.push_back(working.sequences.size());
            working.sequences.push_back(std::move(incoming));
        }
        if (!added.empty()) {
            working.active_sequence_id = added.front();
            working.is_dirty = true;
            // New media reach the catalogue in the same commit as the clips
            // that use them, settings with them, before the window has
            // either: a kill after it can never leave clips whose media the
            // catalogue does not know, and every later save stays possible.
            if (media_added) {
                auto persisted = co_await media::bin_state::persist(app, working, std::string(kImportCommitKind));
                if (!persisted) co_return std::unexpected(std::move(persisted.error()));
            }
            for (const std::size_t index : created) {
                sequence::journal::push_create(app, working, working.sequences[index], index);
            }
            *project = std::move(working);
        }
    }
    if (added.empty()) co_return std::unexpected(TavikError::edit_rejected("XML contained no importable sequence"));

    (void)app.bump_sequence_version();
    state::DirtyFiles& dirty = *app.project.dirty;
    for (const utils::Uuid& id : added) co_await dirty.mark_sequence(id);
    co_await dirty.mark_project_header();
    co_await dirty.mark_meta();
    // New media live in the media index; without this mark a save could
    // leave them out of it.
    if (media_added) co_await dirty.mark_media_index();
    report.warnings = std::move(imported->report.warnings);
    report.dropped = std::move(imported->report.dropped);
    co_return report;
}

}  // namespace

void inject_app_markers_into_ast(ast::TavikFile& file, const std::vector<types::Marker>& markers) {
    if (file.tracks.empty() || markers.empty()) return;
    for (const types::Marker& marker : markers) {
        ast::MarkerNode node;
        node.at = ast::Duration::from_secs(marker.time_secs);
        if (marker.duration_secs && *marker.duration_secs > 0) {
            node.end = ast::Duration::from_secs(marker.time_secs + *marker.duration_secs);
        }
        node.label = marker.name;
        node.notes = marker.comment;
        node.marker_type = ast::MarkerType::Comment;
        file.tracks.front().items.push_back(ast::TrackItem{std::move(node)});
    }
}

std::string unique_sequence_name(const types::ProjectState& project, std::string_view name) {
    const auto taken = [&](std::string_view candidate) {
        return std::any_of(project.sequences.begin(), project.sequences.end(),
                           [&](const types::Sequence& s) { return s.name == candidate; });
    };
    if (!taken(name)) return std::string(name);
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = std::string(name) + " " + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

std::map<utils::Uuid, utils::Uuid> merge_media_items(types::ProjectState& project,
                                                     std::vector<types::MediaItem> incoming) {
    std::map<std::string, utils::Uuid> by_key;
    for (const types::MediaItem& item : project.media_items) {
        if (auto key = utils::file_identity::file_key(item.file_path)) by_key.insert_or_assign(std::move(*key), item.id);
    }
    std::map<utils::Uuid, utils::Uuid> remap;
    for (types::MediaItem& item : incoming) {
        if (auto key = utils::file_identity::file_key(item.file_path)) {
            if (const auto known = by_key.find(*key); known != by_key.end()) {
                remap.emplace(item.id, known->second);
                continue;
            }
            by_key.emplace(std::move(*key), item.id);
        } else {
            const auto same = std::find_if(project.media_items.begin(), project.media_items.end(),
                                           [&](const types::MediaItem& m) {
                                               return utils::same_path_components(m.file_path, item.file_path);
                                           });
            if (same != project.media_items.end()) {
                remap.emplace(item.id, same->id);
                continue;
            }
        }
        project.media_items.push_back(std::move(item));
    }
    return remap;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "export_xmeml_file", &export_xmeml_file, ipc::arg::session("state"),
                                       ipc::arg::json<std::string>("path"),
                                       ipc::arg::optional<utils::Uuid>("sequenceId"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "import_xmeml_file", &import_xmeml_file, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("path"));
}

}  // namespace tavik::commands::xmeml

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::xmeml::XmemlReport);
