// The board check. Steps run in a fixed order and the first failure is the
// answer, so the order is part of the behaviour: a board with a wrong
// project and a wrong schema reports the project. Each list's identifiers
// are checked (form and uniqueness) before any of its records, and the sets
// they build resolve the references of the lists after it.

#include <algorithm>
#include <unordered_map>

#include "tavik-production-contract/models/document.hpp"

namespace tavik::production_contract {

namespace {

using validation::Checked;
using validation::IdSet;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

template <class T>
std::vector<std::string> ids_of(const std::vector<T>& records, std::string T::*member) {
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const T& record : records) ids.push_back(record.*member);
    return ids;
}

bool is_lowercase_sha256(std::string_view hash) {
    return hash.size() == 64 && std::ranges::all_of(hash, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Checked check_shot(const ProductionShot& shot) {
    if (auto ok = validation::common_entity(shot.shot_id, shot.created_by_user_id, shot.entity_revision,
                                            shot.field_revisions);
        !ok) {
        return ok;
    }
    if (validation::char_count(shot.code) > 256) return fail("Board title is too long");
    for (const std::string& id : shot.linked_workspace_ids) {
        if (auto ok = validation::safe_id(id, "linked Workspace ID"); !ok) return ok;
    }
    if (auto ok = validation::optional_id(shot.representative_version_id, "Representative Version ID"); !ok) return ok;
    if (shot.start_date) {
        if (auto ok = validation::calendar_date(*shot.start_date, "Shot start date"); !ok) return ok;
    }
    // Few assignees per shot: comparing with the earlier ones is cheaper than a set.
    const auto& assignees = shot.assignment.assignees;
    for (auto it = assignees.begin(); it != assignees.end(); ++it) {
        if (auto ok = validation::safe_id(it->user_id, "Shot assignee user ID"); !ok) return ok;
        const bool repeated = std::any_of(assignees.begin(), it, [&](const ShotAssignee& earlier) {
            return earlier.user_id == it->user_id;
        });
        if (repeated) return fail("Shot assignees must be unique");
    }
    if (auto ok = validation::optional_id(shot.due_target.milestone_id, "milestone ID"); !ok) return ok;
    if (auto ok = validation::vocabulary_id(shot.status, "Shot status"); !ok) return ok;
    if (auto ok = validation::vocabulary_id(shot.priority, "Shot priority"); !ok) return ok;
    return validation::timestamps(shot.created_at, shot.updated_at);
}

Checked check_task(const ProductionTask& task, const IdSet& shot_ids) {
    if (auto ok = validation::common_entity(task.task_id, task.created_by_user_id, task.entity_revision,
                                            task.field_revisions);
        !ok) {
        return ok;
    }
    if (auto ok = validation::safe_id(task.shot_id, "Task Shot ID"); !ok) return ok;
    if (auto ok = validation::required(task.name, "Task name"); !ok) return ok;
    if (auto ok = validation::required(task.step, "Task step"); !ok) return ok;
    if (auto ok = validation::optional_id(task.assignee_user_id, "Task assignee user ID"); !ok) return ok;
    if (auto ok = validation::timestamps(task.created_at, task.updated_at); !ok) return ok;
    return validation::require_reference(shot_ids, task.shot_id, "Task Shot");
}

using TasksById = std::unordered_map<std::string_view, const ProductionTask*>;
using VersionsById = std::unordered_map<std::string_view, const ProductionVersion*>;
using PlaylistsById = std::unordered_map<std::string_view, const ProductionPlaylist*>;

Checked check_version(const ProductionVersion& version, const IdSet& shot_ids, const IdSet& task_ids,
                      const TasksById& tasks) {
    if (version.metadata_revision == std::optional<std::uint64_t>(0)) {
        return fail("Version metadata revision must be positive");
    }
    if (version.title && validation::char_count(*version.title) > 256) {
        return fail("Version title must not exceed 256 characters");
    }
    if (auto ok = validation::safe_id(version.version_id, "Version ID"); !ok) return ok;
    if (auto ok = validation::safe_id(version.shot_id, "Version Shot ID"); !ok) return ok;
    if (auto ok = validation::optional_id(version.task_id, "Version Task ID"); !ok) return ok;
    if (auto ok = validation::safe_id(version.published_file_id, "Version Published File ID"); !ok) return ok;
    if (auto ok = validation::safe_id(version.created_by_user_id, "Version creator user ID"); !ok) return ok;
    if (auto ok = validation::optional_id(version.reviewed_by_user_id, "Version reviewer user ID"); !ok) return ok;
    if (auto ok = validation::required(version.code, "Version code"); !ok) return ok;
    if (version.review_status_revision == 0) return fail("Version review revision must be positive");
    if (auto ok = validation::required(version.created_at, "Version created timestamp"); !ok) return ok;
    if (auto ok = validation::require_reference(shot_ids, version.shot_id, "Version Shot"); !ok) return ok;
    if (version.task_id) {
        if (auto ok = validation::require_reference(task_ids, *version.task_id, "Version Task"); !ok) return ok;
        const auto task = tasks.find(*version.task_id);
        if (task == tasks.end()) return fail("Version Task reference is missing");
        if (task->second->shot_id != version.shot_id) return fail("Version Task must belong to the Version Shot");
    }
    return {};
}

Checked check_reactions(const std::vector<ProductionNoteReaction>& reactions) {
    IdSet emoji;
    for (const ProductionNoteReaction& reaction : reactions) {
        if (auto ok = validation::required(reaction.emoji, "Note reaction emoji"); !ok) return ok;
        if (validation::char_count(reaction.emoji) > 32 || !emoji.insert(reaction.emoji).second ||
            reaction.user_ids.empty()) {
            return fail("Note reactions must have unique emoji and nonempty membership");
        }
        if (auto users = validation::unique_ids(reaction.user_ids, "Note reaction user"); !users) {
            return fail(std::move(users.error()));
        }
    }
    return {};
}

Checked check_note(const ProductionNote& note, const IdSet& shot_ids, const IdSet& task_ids,
                   const IdSet& version_ids, const VersionsById& versions) {
    if (auto ok = validation::safe_id(note.note_id, "Note ID"); !ok) return ok;
    if (auto ok = validation::safe_id(note.shot_id, "Note Shot ID"); !ok) return ok;
    if (auto ok = validation::safe_id(note.author_user_id, "Note author user ID"); !ok) return ok;
    if (auto ok = validation::optional_id(note.version_id, "Note Version ID"); !ok) return ok;
    if (auto ok = validation::optional_id(note.task_id, "Note Task ID"); !ok) return ok;
    if (auto ok = validation::optional_id(note.resolved_by_user_id, "Note resolver user ID"); !ok) return ok;
    const bool has_attachment = note.attachment_published_file_ids && !note.attachment_published_file_ids->empty();
    if (!validation::required(note.body, "Note body") && !has_attachment) {
        return fail("Note requires text or an attachment");
    }
    if (note.status_revision == 0 || note.body_revision == std::optional<std::uint64_t>(0)) {
        return fail("Note revisions must be positive");
    }
    if (note.reactions) {
        if (auto ok = check_reactions(*note.reactions); !ok) return ok;
    }
    if (auto ok = validation::required(note.created_at, "Note created timestamp"); !ok) return ok;
    if (auto ok = validation::require_reference(shot_ids, note.shot_id, "Note Shot"); !ok) return ok;
    if (note.task_id) {
        if (auto ok = validation::require_reference(task_ids, *note.task_id, "Note Task"); !ok) return ok;
    }
    if (note.version_id) {
        if (auto ok = validation::require_reference(version_ids, *note.version_id, "Note Version"); !ok) return ok;
        const auto version = versions.find(*note.version_id);
        if (version == versions.end()) return fail("Note Version reference is missing");
        if (version->second->shot_id != note.shot_id) return fail("Note Version Shot relationship mismatch");
        if (version->second->task_id != note.task_id) return fail("Note Task must match the Version Task");
    }
    return {};
}

Checked check_playlist(const ProductionPlaylist& playlist, const IdSet& version_ids) {
    if (auto ok = validation::common_entity(playlist.playlist_id, playlist.created_by_user_id,
                                            playlist.entity_revision, playlist.field_revisions);
        !ok) {
        return ok;
    }
    if (auto ok = validation::required(playlist.name, "Playlist name"); !ok) return ok;
    if (playlist.name.size() > 256 || playlist.description.size() > 10000) {
        return fail("Playlist text exceeds the supported length");
    }
    if (auto ok = validation::timestamps(playlist.created_at, playlist.updated_at); !ok) return ok;
    return validation::validate_playlist_items(playlist.items, "Playlist", version_ids);
}

Checked check_package(const ProductionDeliveryPackage& package, const IdSet& playlist_ids,
                      const PlaylistsById& playlists, const IdSet& version_ids) {
    if (auto ok = validation::safe_id(package.delivery_package_id, "Delivery Package ID"); !ok) return ok;
    if (auto ok = validation::safe_id(package.playlist_id, "Delivery Package Playlist ID"); !ok) return ok;
    if (auto ok = validation::safe_id(package.created_by_user_id, "Delivery Package creator user ID"); !ok) return ok;
    if (auto ok = validation::required(package.name, "Delivery Package name"); !ok) return ok;
    if (package.name.size() > 256 || package.items.empty() || package.items.size() > validation::kMaxPlaylistItems) {
        return fail("Delivery Package content is outside the supported bounds");
    }
    if (auto ok = validation::required(package.created_at, "Delivery Package created timestamp"); !ok) return ok;
    if (auto ok = validation::require_reference(playlist_ids, package.playlist_id, "Delivery Package Playlist"); !ok) {
        return ok;
    }
    const auto playlist = playlists.find(package.playlist_id);
    if (playlist == playlists.end()) return fail("Delivery Package Playlist reference is missing");
    if (package.playlist_revision == 0 || package.playlist_revision > playlist->second->entity_revision) {
        return fail("Delivery Package Playlist revision is invalid");
    }
    return validation::validate_playlist_items(package.items, "Delivery Package", version_ids);
}

template <class T, class Lookup>
Lookup index_by(const std::vector<T>& records, std::string T::*member) {
    Lookup lookup;
    lookup.reserve(records.size());
    // The first of a repeated id would win, but the lists reaching here
    // have passed their uniqueness check.
    for (const T& record : records) lookup.emplace(record.*member, &record);
    return lookup;
}

}  // namespace

Checked ProductionDocumentSnapshot::validate(std::string_view expected_project_id) const {
    if (auto ok = validation::safe_id(document_id, "Production document ID"); !ok) return ok;
    if (auto ok = validation::safe_id(project_id, "Project ID"); !ok) return ok;
    if (project_id != expected_project_id) return fail("Production Project identity mismatch");
    if (schema_version != 1 || state.schema != "production-tracking" || state.version != 1) {
        return fail("Production schema is unsupported");
    }
    if (!is_lowercase_sha256(content_hash)) return fail("Production content hash must be a lowercase SHA-256");
    if (state.vocabulary) {
        if (auto ok = state.vocabulary->validate(); !ok) return ok;
    }
    return validate_entities();
}

Checked ProductionDocumentSnapshot::validate_entities() const {
    // The id lists must outlive the sets that view them.
    const std::vector<std::string> shot_id_list = ids_of(state.shots, &ProductionShot::shot_id);
    auto shot_ids = validation::unique_ids(shot_id_list, "Shot");
    if (!shot_ids) return fail(std::move(shot_ids.error()));
    for (const ProductionShot& shot : state.shots) {
        if (auto ok = check_shot(shot); !ok) return ok;
    }

    const std::vector<std::string> task_id_list = ids_of(state.tasks, &ProductionTask::task_id);
    auto task_ids = validation::unique_ids(task_id_list, "Task");
    if (!task_ids) return fail(std::move(task_ids.error()));
    for (const ProductionTask& task : state.tasks) {
        if (auto ok = check_task(task, *shot_ids); !ok) return ok;
    }
    const auto tasks = index_by<ProductionTask, TasksById>(state.tasks, &ProductionTask::task_id);

    const std::vector<std::string> version_id_list = ids_of(state.versions, &ProductionVersion::version_id);
    auto version_ids = validation::unique_ids(version_id_list, "Version");
    if (!version_ids) return fail(std::move(version_ids.error()));
    for (const ProductionVersion& version : state.versions) {
        if (auto ok = check_version(version, *shot_ids, *task_ids, tasks); !ok) return ok;
    }
    const auto versions = index_by<ProductionVersion, VersionsById>(state.versions, &ProductionVersion::version_id);

    const std::vector<std::string> note_id_list = ids_of(state.notes, &ProductionNote::note_id);
    if (auto note_ids = validation::unique_ids(note_id_list, "Note"); !note_ids) {
        return fail(std::move(note_ids.error()));
    }
    for (const ProductionNote& note : state.notes) {
        if (auto ok = check_note(note, *shot_ids, *task_ids, *version_ids, versions); !ok) return ok;
    }

    const std::vector<std::string> playlist_id_list = ids_of(state.playlists, &ProductionPlaylist::playlist_id);
    auto playlist_ids = validation::unique_ids(playlist_id_list, "Playlist");
    if (!playlist_ids) return fail(std::move(playlist_ids.error()));
    const auto playlists =
        index_by<ProductionPlaylist, PlaylistsById>(state.playlists, &ProductionPlaylist::playlist_id);
    for (const ProductionPlaylist& playlist : state.playlists) {
        if (auto ok = check_playlist(playlist, *version_ids); !ok) return ok;
    }

    const std::vector<std::string> package_id_list =
        ids_of(state.delivery_packages, &ProductionDeliveryPackage::delivery_package_id);
    if (auto package_ids = validation::unique_ids(package_id_list, "Delivery Package"); !package_ids) {
        return fail(std::move(package_ids.error()));
    }
    for (const ProductionDeliveryPackage& package : state.delivery_packages) {
        if (auto ok = check_package(package, *playlist_ids, playlists, *version_ids); !ok) return ok;
    }
    return {};
}

Checked ProductionCommitResult::validate(std::string_view expected_project_id) const {
    if (revision == 0 || revision != snapshot.revision) return fail("Production commit revision mismatch");
    return snapshot.validate(expected_project_id);
}

}  // namespace tavik::production_contract
