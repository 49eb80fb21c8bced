// The production board as it crosses the device: a 20 MB board (10,000
// shots, each with a task, two versions and a note) read strictly
// from its compact text and checked as a whole, against nlohmann::json
// parsing the same text into a value tree; and the board written back as
// compact text, against dump() of that tree. Before anything is timed the
// board must read, pass its check and write back to the very text it was
// read from, and the tree must equal the one nlohmann reads from it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "utils/json/value.hpp"

namespace {

namespace pc = tavik::production_contract;
namespace json = tavik::json;

constexpr int kShots = 10'000;

pc::ProductionDocumentSnapshot board() {
    pc::ProductionDocumentSnapshot snapshot;
    snapshot.document_id = "doc-1";
    snapshot.project_id = "proj-1";
    snapshot.revision = 42;
    snapshot.schema_version = 1;
    snapshot.content_hash = std::string(64, 'e');
    pc::ProductionState& state = snapshot.state;
    state.schema = "production-tracking";
    state.version = 1;
    state.vocabulary = pc::ProductionVocabulary{
        {{"wip", "In progress", "blue"}, {"final", "Final", "green"}}, {{"p1", "Urgent", "red"}}, {}};
    for (int i = 0; i < kShots; ++i) {
        const std::string n = std::to_string(i);
        pc::ProductionShot shot;
        shot.shot_id = "shot-" + n;
        shot.code = "SH" + n;
        shot.sequence = "SQ" + std::to_string(i / 100);
        shot.description = "Wide establishing shot of the harbour at dawn, crane down to the quay " + n;
        shot.status = "wip";
        shot.due_target = {"2027-03-01", std::nullopt, std::nullopt};
        shot.priority = "p1";
        shot.linked_workspace_ids = {"ws-main"};
        shot.sort_key = "a" + n;
        shot.start_date = "2027-01-10";
        shot.assignment = {pc::ShotAssignmentMode::direct,
                           {{"u-ana", pc::ShotAssigneeRole::primary}, {"u-ben", pc::ShotAssigneeRole::helper}}};
        shot.entity_revision = 3;
        shot.field_revisions = {{"code", 2}, {"status", 3}};
        shot.created_by_user_id = "u-ana";
        shot.created_at = "2027-01-01T09:00:00Z";
        shot.updated_at = "2027-01-02T10:00:00.5+01:00";
        {
            const std::string step = "comp";
            pc::ProductionTask task;
            task.task_id = "task-" + n + "-" + step;
            task.shot_id = shot.shot_id;
            task.name = step;
            task.description = "Key the plate and grade to the reference frame";
            task.step = step;
            task.status = pc::TaskStatus::in_progress;
            task.assignee_user_id = "u-ben";
            task.due_date = "2027-02-20";
            task.entity_revision = 2;
            task.field_revisions = {{"status", 2}};
            task.created_by_user_id = "u-ana";
            task.created_at = "2027-01-01T09:05:00Z";
            task.updated_at = "2027-01-03T11:00:00Z";
            state.tasks.push_back(std::move(task));
        }
        for (int v = 1; v <= 2; ++v) {
            pc::ProductionVersion version;
            version.title = "Pass " + std::to_string(v);
            version.metadata_revision = 1;
            version.version_id = "ver-" + n + "-" + std::to_string(v);
            version.shot_id = shot.shot_id;
            version.task_id = "task-" + n + "-comp";
            version.published_file_id = "pf-" + n + "-" + std::to_string(v);
            version.code = "v00" + std::to_string(v);
            version.review_status = v == 1 ? pc::VersionReviewStatus::changes_requested : pc::VersionReviewStatus::pending;
            version.review_status_revision = 1;
            version.created_by_user_id = "u-ben";
            version.created_at = "2027-01-0" + std::to_string(v + 1) + "T12:00:00Z";
            state.versions.push_back(std::move(version));
        }
        {
            pc::ProductionNote note;
            note.note_id = "note-" + n;
            note.version_id = "ver-" + n + "-1";
            note.shot_id = shot.shot_id;
            note.task_id = "task-" + n + "-comp";
            note.body = "The matte edge flickers on the left mast from frame 1040; soften and re-render " + n;
            note.body_revision = 1;
            note.reactions = std::vector<pc::ProductionNoteReaction>{{"\xF0\x9F\x91\x8D", {"u-ana", "u-ben"}}};
            note.status_revision = 1;
            note.author_user_id = "u-ana";
            note.created_at = "2027-01-02T16:00:00Z";
            state.notes.push_back(std::move(note));
        }
        state.shots.push_back(std::move(shot));
    }
    return snapshot;
}

const std::string& text() {
    static const std::string t = *json::to_text(board());
    return t;
}

const nlohmann::json& tree() {
    static const nlohmann::json t = nlohmann::json::parse(text());
    return t;
}

void read_and_validate(benchmark::State& state) {
    for (auto _ : state) {
        auto read = json::from_text<pc::ProductionDocumentSnapshot>(text());
        if (!read || !read->validate("proj-1")) state.SkipWithError("the board did not read or pass its check");
        benchmark::DoNotOptimize(read);
    }
}
void nlohmann_parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text()));
}

void write_compact(benchmark::State& state) {
    static const pc::ProductionDocumentSnapshot snapshot = *json::from_text<pc::ProductionDocumentSnapshot>(text());
    for (auto _ : state) {
        auto written = json::to_text(snapshot);
        if (!written) state.SkipWithError("the board did not write");
        benchmark::DoNotOptimize(written);
    }
}
void nlohmann_dump(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tree().dump());
}

BENCHMARK(read_and_validate)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(write_compact)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_dump)->Unit(benchmark::kMillisecond);

// Both sides must do the same work on the same board before they are compared.
bool same_board() {
    const auto read = json::from_text<pc::ProductionDocumentSnapshot>(text());
    if (!read) {
        std::fprintf(stderr, "board does not read: %s\n", read.error().to_string().c_str());
        return false;
    }
    if (auto checked = read->validate("proj-1"); !checked) {
        std::fprintf(stderr, "board fails its check: %s\n", checked.error().c_str());
        return false;
    }
    const auto written = json::to_text(*read);
    if (!written || *written != text() || nlohmann::json::parse(*written) != tree()) {
        std::fprintf(stderr, "board does not write back to the text it was read from\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!same_board()) return EXIT_FAILURE;
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"read_and_validate", "nlohmann_parse", "read + check / nlohmann::json::parse, 20 MB board", 1.5},
         {"write_compact", "nlohmann_dump", "compact text / nlohmann::json::dump, 20 MB board", 1.0}},
        5, [] { std::printf("board: %zu bytes\n", text().size()); });
}
