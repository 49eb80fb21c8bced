#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tavik-production-contract/board_fixture.hpp"
#include "tavik-production-contract/models/document.hpp"

namespace tavik::production_contract {
namespace {

using Change = std::function<void(ProductionDocumentSnapshot&)>;
struct Case {
    const char* what;
    Change change;
    std::string message;  // "" when the board still passes
};

std::string check(const Change& change) {
    ProductionDocumentSnapshot snapshot = testing::full_board().snapshot;
    change(snapshot);
    const auto checked = snapshot.validate("proj-1");
    return checked ? std::string() : checked.error();
}

void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(check(c.change), c.message) << c.what;
}

// `n` characters of four UTF-8 bytes each.
std::string four_byte_chars(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\xF0\x9F\x8E\xAC";
    return out;
}

ProductionPlaylistItem item(std::size_t i, std::string version = "ver-2") {
    return {"item-" + std::to_string(i), std::move(version), "k" + std::to_string(i)};
}

TEST(SnapshotCheck, IdentitySchemaAndHashInOrder) {
    const std::string lower(64, 'c');
    run({
        {"fixture", [](auto&) {}, ""},
        {"document id", [](auto& s) { s.document_id = "doc 1"; }, "Production document ID must be a safe stable ID"},
        {"project id", [](auto& s) { s.project_id = ""; }, "Project ID must be a safe stable ID"},
        {"project case", [](auto& s) { s.project_id = "Proj-1"; }, "Production Project identity mismatch"},
        {"project before schema",
         [](auto& s) {
             s.project_id = "proj-2";
             s.schema_version = 2;
         },
         "Production Project identity mismatch"},
        {"state version 2", [](auto& s) { s.state.version = 2; }, "Production schema is unsupported"},
        {"schema version 0", [](auto& s) { s.schema_version = 0; }, "Production schema is unsupported"},
        {"schema name", [](auto& s) { s.state.schema = "production-Tracking"; }, "Production schema is unsupported"},
        {"uppercase hash", [](auto& s) { s.content_hash = std::string(64, 'A'); },
         "Production content hash must be a lowercase SHA-256"},
        {"63 digits", [&](auto& s) { s.content_hash = lower.substr(1); },
         "Production content hash must be a lowercase SHA-256"},
        {"65 digits", [&](auto& s) { s.content_hash = lower + "0"; },
         "Production content hash must be a lowercase SHA-256"},
        {"64 digits", [&](auto& s) { s.content_hash = lower; }, ""},
        {"no vocabulary", [](auto& s) { s.state.vocabulary.reset(); }, ""},
        {"65 statuses",
         [](auto& s) {
             for (int i = 0; i < 63; ++i) s.state.vocabulary->statuses.push_back({"st" + std::to_string(i), {}, "red"});
         },
         "too many status options"},
        {"64 statuses",
         [](auto& s) {
             for (int i = 0; i < 62; ++i) s.state.vocabulary->statuses.push_back({"st" + std::to_string(i), {}, "red"});
         },
         ""},
        {"513 milestones",
         [](auto& s) {
             for (int i = 0; i < 512; ++i) s.state.vocabulary->milestones.push_back({"m" + std::to_string(i), {}, "red"});
         },
         "too many milestone options"},
        {"65 priorities checked after statuses",
         [](auto& s) {
             for (int i = 0; i < 64; ++i) s.state.vocabulary->priorities.push_back({"p" + std::to_string(i + 2), {}, "red"});
             s.state.vocabulary->statuses[0].color = "teal";
         },
         "status option color is invalid"},
        {"imports and revision unchecked",
         [](auto& s) {
             s.revision = 0;
             s.state.vocabulary_revision = 0;
             s.state.imports.clear();
         },
         ""},
    });
}

TEST(SnapshotCheck, Shots) {
    run({
        {"duplicate id before fields",
         [](auto& s) {
             s.state.shots[1].shot_id = "shot-010";
             s.state.shots[1].code = std::string(300, 'x');
         },
         "Production Shot IDs must be unique"},
        {"bad id", [](auto& s) { s.state.shots[0].shot_id = "shot/010"; }, "Shot ID must be a safe stable ID"},
        {"creator", [](auto& s) { s.state.shots[0].created_by_user_id = ""; },
         "Production creator user ID must be a safe stable ID"},
        {"entity revision", [](auto& s) { s.state.shots[0].entity_revision = 0; },
         "Production entity revisions must be positive"},
        {"field revision", [](auto& s) { s.state.shots[0].field_revisions["code"] = 0; },
         "Production entity revisions must be positive"},
        {"code 256", [](auto& s) { s.state.shots[0].code = std::string(256, 'x'); }, ""},
        {"code 257", [](auto& s) { s.state.shots[0].code = std::string(257, 'x'); }, "Board title is too long"},
        {"code 256 of 4 bytes", [](auto& s) { s.state.shots[0].code = four_byte_chars(256); }, ""},
        {"code 257 of 4 bytes", [](auto& s) { s.state.shots[0].code = four_byte_chars(257); },
         "Board title is too long"},
        {"workspace", [](auto& s) { s.state.shots[0].linked_workspace_ids.push_back("ws 2"); },
         "linked Workspace ID must be a safe stable ID"},
        {"representative unresolved", [](auto& s) { s.state.shots[0].representative_version_id = "ver-none"; }, ""},
        {"representative form", [](auto& s) { s.state.shots[0].representative_version_id = ""; },
         "Representative Version ID must be a safe stable ID"},
        {"month 13", [](auto& s) { s.state.shots[0].start_date = "2027-13-40"; }, ""},
        {"slashes", [](auto& s) { s.state.shots[0].start_date = "2027/01/10"; },
         "Shot start date must use YYYY-MM-DD"},
        {"no leading zero", [](auto& s) { s.state.shots[0].start_date = "2027-1-10"; },
         "Shot start date must use YYYY-MM-DD"},
        {"assignee form", [](auto& s) { s.state.shots[0].assignment.assignees[1].user_id = "u ben"; },
         "Shot assignee user ID must be a safe stable ID"},
        {"assignee twice, other role",
         [](auto& s) { s.state.shots[0].assignment.assignees.push_back({"u-ana", ShotAssigneeRole::helper}); },
         "Shot assignees must be unique"},
        {"milestone form", [](auto& s) { s.state.shots[0].due_target.milestone_id = "m alpha"; },
         "milestone ID must be a safe stable ID"},
        {"status not in vocabulary", [](auto& s) { s.state.shots[0].status = "unknown-status"; }, ""},
        {"status 65 bytes", [](auto& s) { s.state.shots[0].status = std::string(65, 's'); }, "Shot status is too long"},
        {"priority form", [](auto& s) { s.state.shots[0].priority = "p 1"; },
         "Shot priority must be a safe stable ID"},
        {"created blank", [](auto& s) { s.state.shots[0].created_at = " "; }, "created timestamp must be non-blank"},
        {"updated blank", [](auto& s) { s.state.shots[0].updated_at = ""; }, "updated timestamp must be non-blank"},
    });
}

TEST(SnapshotCheck, TasksAndVersions) {
    run({
        {"task duplicate", [](auto& s) { s.state.tasks[1].task_id = "task-comp"; }, "Production Task IDs must be unique"},
        {"task shot form", [](auto& s) { s.state.tasks[0].shot_id = "shot 010"; }, "Task Shot ID must be a safe stable ID"},
        {"task name", [](auto& s) { s.state.tasks[0].name = "\t"; }, "Task name must be non-blank"},
        {"task step", [](auto& s) { s.state.tasks[0].step = ""; }, "Task step must be non-blank"},
        {"task assignee", [](auto& s) { s.state.tasks[0].assignee_user_id = "u/ben"; },
         "Task assignee user ID must be a safe stable ID"},
        {"task of no shot", [](auto& s) { s.state.tasks[0].shot_id = "shot-999"; }, "Task Shot reference is missing"},
        {"task revision", [](auto& s) { s.state.tasks[0].entity_revision = 0; },
         "Production entity revisions must be positive"},
        {"version duplicate", [](auto& s) { s.state.versions[2].version_id = "ver-1"; },
         "Production Version IDs must be unique"},
        {"metadata 0 before the id",
         [](auto& s) {
             s.state.versions[0].metadata_revision = 0;
             s.state.versions[0].published_file_id = "";
         },
         "Version metadata revision must be positive"},
        {"metadata absent", [](auto& s) { s.state.versions[0].metadata_revision.reset(); }, ""},
        {"title 256 of 4 bytes", [](auto& s) { s.state.versions[0].title = four_byte_chars(256); }, ""},
        {"title 257", [](auto& s) { s.state.versions[0].title = std::string(257, 't'); },
         "Version title must not exceed 256 characters"},
        {"version shot form", [](auto& s) { s.state.versions[0].shot_id = ""; },
         "Version Shot ID must be a safe stable ID"},
        {"version task form", [](auto& s) { s.state.versions[0].task_id = "task comp"; },
         "Version Task ID must be a safe stable ID"},
        {"published file", [](auto& s) { s.state.versions[0].published_file_id = "pf 1"; },
         "Version Published File ID must be a safe stable ID"},
        {"creator", [](auto& s) { s.state.versions[0].created_by_user_id = ""; },
         "Version creator user ID must be a safe stable ID"},
        {"reviewer", [](auto& s) { s.state.versions[0].reviewed_by_user_id = "-x"; },
         "Version reviewer user ID must be a safe stable ID"},
        {"code", [](auto& s) { s.state.versions[0].code = " "; }, "Version code must be non-blank"},
        {"review revision", [](auto& s) { s.state.versions[0].review_status_revision = 0; },
         "Version review revision must be positive"},
        {"created", [](auto& s) { s.state.versions[0].created_at = ""; }, "Version created timestamp must be non-blank"},
        {"version of no shot", [](auto& s) { s.state.versions[0].shot_id = "shot-999"; },
         "Version Shot reference is missing"},
        {"version of no task", [](auto& s) { s.state.versions[0].task_id = "task-999"; },
         "Version Task reference is missing"},
        {"task of another shot", [](auto& s) { s.state.versions[0].task_id = "task-anim"; },
         "Version Task must belong to the Version Shot"},
    });
}

TEST(SnapshotCheck, NotesAndReactions) {
    run({
        {"duplicate", [](auto& s) { s.state.notes[1].note_id = "note-1"; }, "Production Note IDs must be unique"},
        {"shot form", [](auto& s) { s.state.notes[0].shot_id = ""; }, "Note Shot ID must be a safe stable ID"},
        {"author", [](auto& s) { s.state.notes[0].author_user_id = "a b"; },
         "Note author user ID must be a safe stable ID"},
        {"version form", [](auto& s) { s.state.notes[0].version_id = ""; }, "Note Version ID must be a safe stable ID"},
        {"task form", [](auto& s) { s.state.notes[0].task_id = ""; }, "Note Task ID must be a safe stable ID"},
        {"resolver", [](auto& s) { s.state.notes[0].resolved_by_user_id = ""; },
         "Note resolver user ID must be a safe stable ID"},
        {"blank body, empty attachments",
         [](auto& s) { s.state.notes[1].attachment_published_file_ids->clear(); }, "Note requires text or an attachment"},
        {"blank body, no attachments",
         [](auto& s) { s.state.notes[1].attachment_published_file_ids.reset(); }, "Note requires text or an attachment"},
        {"status revision 0", [](auto& s) { s.state.notes[1].status_revision = 0; }, "Note revisions must be positive"},
        {"body revision 0", [](auto& s) { s.state.notes[0].body_revision = 0; }, "Note revisions must be positive"},
        {"blank emoji", [](auto& s) { (*s.state.notes[0].reactions)[0].emoji = " "; },
         "Note reaction emoji must be non-blank"},
        {"emoji twice", [](auto& s) { (*s.state.notes[0].reactions)[1].emoji = "👍"; },
         "Note reactions must have unique emoji and nonempty membership"},
        {"no users", [](auto& s) { (*s.state.notes[0].reactions)[1].user_ids.clear(); },
         "Note reactions must have unique emoji and nonempty membership"},
        {"emoji 32 chars", [](auto& s) { (*s.state.notes[0].reactions)[1].emoji = four_byte_chars(32); }, ""},
        {"emoji 33 chars", [](auto& s) { (*s.state.notes[0].reactions)[1].emoji = four_byte_chars(33); },
         "Note reactions must have unique emoji and nonempty membership"},
        {"reaction user form", [](auto& s) { (*s.state.notes[0].reactions)[1].user_ids[0] = "u ben"; },
         "Note reaction user ID must be a safe stable ID"},
        {"reaction user twice", [](auto& s) { (*s.state.notes[0].reactions)[0].user_ids[1] = "u-ana"; },
         "Production Note reaction user IDs must be unique"},
        {"same emoji on two notes",
         [](auto& s) { s.state.notes[1].reactions = std::vector<ProductionNoteReaction>{{"👍", {"u-ana"}}}; }, ""},
        {"created", [](auto& s) { s.state.notes[0].created_at = ""; }, "Note created timestamp must be non-blank"},
        {"no shot", [](auto& s) { s.state.notes[1].shot_id = "shot-999"; }, "Note Shot reference is missing"},
        {"no task", [](auto& s) { s.state.notes[1].task_id = "task-999"; }, "Note Task reference is missing"},
        {"no version", [](auto& s) { s.state.notes[1].version_id = "ver-999"; }, "Note Version reference is missing"},
        {"version of another shot", [](auto& s) { s.state.notes[1].version_id = "ver-1"; },
         "Note Version Shot relationship mismatch"},
        {"version has a task, note none", [](auto& s) { s.state.notes[0].task_id.reset(); },
         "Note Task must match the Version Task"},
        {"neither has a task",
         [](auto& s) {
             s.state.notes[0].version_id = "ver-2";
             s.state.notes[0].task_id.reset();
         },
         ""},
        {"note has a task, version none", [](auto& s) { s.state.notes[0].version_id = "ver-2"; },
         "Note Task must match the Version Task"},
    });
}

TEST(SnapshotCheck, PlaylistsAndDeliveryPackages) {
    run({
        {"duplicate playlist", [](auto& s) { s.state.playlists[1].playlist_id = "pl-daily"; },
         "Production Playlist IDs must be unique"},
        {"name", [](auto& s) { s.state.playlists[0].name = ""; }, "Playlist name must be non-blank"},
        {"name 257 bytes", [](auto& s) { s.state.playlists[0].name = std::string(257, 'n'); },
         "Playlist text exceeds the supported length"},
        {"description 10000", [](auto& s) { s.state.playlists[0].description = std::string(10000, 'd'); }, ""},
        {"description 10001", [](auto& s) { s.state.playlists[0].description = std::string(10001, 'd'); },
         "Playlist text exceeds the supported length"},
        {"timestamps", [](auto& s) { s.state.playlists[0].updated_at = ""; }, "updated timestamp must be non-blank"},
        {"empty items", [](auto& s) { s.state.playlists[0].items.clear(); }, ""},
        {"10000 items",
         [](auto& s) {
             auto& items = s.state.playlists[1].items;
             for (std::size_t i = 0; i < 10000; ++i) {
                 items.push_back(item(i));
                 s.state.versions.push_back(s.state.versions[1]);
                 s.state.versions.back().version_id = "v" + std::to_string(i);
                 items.back().version_id = "v" + std::to_string(i);
             }
         },
         ""},
        {"10001 items",
         [](auto& s) {
             for (std::size_t i = 0; i < 10001; ++i) s.state.playlists[1].items.push_back(item(i));
         },
         "Playlist items exceed the supported limit"},
        {"one version twice in a playlist", [](auto& s) { s.state.playlists[0].items[1].version_id = "ver-2"; },
         "Playlist item IDs, Version IDs, and order keys must be unique"},
        {"item of no version", [](auto& s) { s.state.playlists[0].items[1].version_id = "ver-999"; },
         "Playlist Version reference is missing"},
        {"two playlists, one version", [](auto& s) { s.state.playlists[1].items.push_back(item(9)); }, ""},
        {"duplicate package",
         [](auto& s) { s.state.delivery_packages.push_back(s.state.delivery_packages[0]); },
         "Production Delivery Package IDs must be unique"},
        {"two packages, one version",
         [](auto& s) {
             s.state.delivery_packages.push_back(s.state.delivery_packages[0]);
             s.state.delivery_packages[1].delivery_package_id = "dp-2";
         },
         ""},
        {"package playlist form", [](auto& s) { s.state.delivery_packages[0].playlist_id = "pl daily"; },
         "Delivery Package Playlist ID must be a safe stable ID"},
        {"package creator", [](auto& s) { s.state.delivery_packages[0].created_by_user_id = ""; },
         "Delivery Package creator user ID must be a safe stable ID"},
        {"package name", [](auto& s) { s.state.delivery_packages[0].name = ""; },
         "Delivery Package name must be non-blank"},
        {"package without items", [](auto& s) { s.state.delivery_packages[0].items.clear(); },
         "Delivery Package content is outside the supported bounds"},
        {"package 10001 items",
         [](auto& s) {
             for (std::size_t i = 0; i < 10000; ++i) s.state.delivery_packages[0].items.push_back(item(i + 10));
         },
         "Delivery Package content is outside the supported bounds"},
        {"package 10000 items pass the bounds",
         [](auto& s) {
             for (std::size_t i = 0; i < 9999; ++i) s.state.delivery_packages[0].items.push_back(item(i + 10));
             s.state.delivery_packages[0].created_at = "";
         },
         "Delivery Package created timestamp must be non-blank"},
        {"package created", [](auto& s) { s.state.delivery_packages[0].created_at = ""; },
         "Delivery Package created timestamp must be non-blank"},
        {"package of no playlist", [](auto& s) { s.state.delivery_packages[0].playlist_id = "pl-999"; },
         "Delivery Package Playlist reference is missing"},
        {"playlist revision 0", [](auto& s) { s.state.delivery_packages[0].playlist_revision = 0; },
         "Delivery Package Playlist revision is invalid"},
        {"playlist revision beyond", [](auto& s) { s.state.delivery_packages[0].playlist_revision = 4; },
         "Delivery Package Playlist revision is invalid"},
        {"playlist revision equal", [](auto& s) { s.state.delivery_packages[0].playlist_revision = 3; }, ""},
        {"package item of no version", [](auto& s) { s.state.delivery_packages[0].items[0].version_id = "ver-999"; },
         "Delivery Package Version reference is missing"},
    });
}

TEST(CommitResultCheck, RevisionThenSnapshot) {
    ProductionCommitResult result = testing::full_board();
    EXPECT_TRUE(result.validate("proj-1"));
    const auto message = [](const ProductionCommitResult& r) {
        const auto checked = r.validate("proj-1");
        return checked ? std::string() : checked.error();
    };
    ProductionCommitResult zero = result;
    zero.revision = 0;
    zero.snapshot.revision = 0;
    EXPECT_EQ(message(zero), "Production commit revision mismatch");
    ProductionCommitResult behind = result;
    behind.revision = 16;
    EXPECT_EQ(message(behind), "Production commit revision mismatch");
    ProductionCommitResult other_project = result;
    other_project.snapshot.project_id = "proj-2";
    EXPECT_EQ(message(other_project), "Production Project identity mismatch");
}

}  // namespace
}  // namespace tavik::production_contract
