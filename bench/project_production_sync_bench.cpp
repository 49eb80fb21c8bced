// The production tracker's device-side paths, each against a reference in
// the same run:
// - a bulk shot update of 1,000 updates read from its request text,
//   normalised into "shot.update" operations and made into its commit body
//   by the bulk command's own builder, against nlohmann::json::parse of the
//   same text;
// - the board shown while 10 one-operation edits wait (`overlay` over a
//   10,000-shot board: each operation applied to a copy that is read back
//   by the contract), against 11 reads of that board by the contract.
// Before anything is timed both sides must succeed, the commit body must be
// the one the request asks for (made by hand from the plain parse), and the
// overlaid board must show every edit.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "commands/project_production_pending.hpp"
#include "commands/project_production_shots.hpp"
#include "interleaved_ratios.hpp"
#include "production_tracking/project_production_validation.hpp"
#include "tavik-production-contract/models/document.hpp"
#include "utils/json/value.hpp"

namespace {

namespace pt = tavik::commands::production_tracking;
namespace pending = tavik::commands::project_production_pending;
namespace production = tavik::commands::project_production;
namespace pc = tavik::production_contract;
namespace json = tavik::json;

constexpr int kUpdates = 1'000;
constexpr int kShots = 10'000;
constexpr int kEdits = 10;

const std::string& bulk_text() {
    static const std::string text = [] {
        nlohmann::json updates = nlohmann::json::array();
        for (int i = 0; i < kUpdates; ++i) {
            const std::string n = std::to_string(i);
            updates.push_back({{"operationId", "op-" + n},
                               {"shotId", "shot-" + n},
                               {"patch",
                                {{"status", "final"},
                                 {"priority", "p1"},
                                 {"description", "Wide establishing shot of the harbour at dawn, take " + n},
                                 {"dueTarget", {{"dueDate", "2027-03-01"}}}}},
                               {"expectedFieldRevisions",
                                {{"status", 3}, {"priority", 2}, {"description", 1}, {"dueTarget", 1}}}});
        }
        return nlohmann::json{{"expectedProjectId", "proj-1"},
                              {"commitId", "commit-1"},
                              {"expectedRevision", 42},
                              {"updates", std::move(updates)}}
            .dump();
    }();
    return text;
}

// What the bulk command does with its request before any guard: the
// request read, then the command's own builder (normaliser and commit body).
std::optional<nlohmann::json> bulk_commit_body() {
    auto request = json::from_text<pt::BulkUpdateProductionShotsRequest>(bulk_text());
    if (!request) return std::nullopt;
    auto commit = production::shots_bulk_update_commit(std::move(*request));
    if (!commit) return std::nullopt;
    return std::move(commit->body);
}

// The body the command must send, made by hand from the plain parse of the
// request: one "shot.update" per update, in order, members in contract form.
nlohmann::json expected_bulk_body() {
    const nlohmann::json request = nlohmann::json::parse(bulk_text());
    nlohmann::json operations = nlohmann::json::array();
    for (const auto& update : request.at("updates")) {
        const auto& patch = update.at("patch");
        const auto& expected = update.at("expectedFieldRevisions");
        operations.push_back(
            {{"kind", "shot.update"},
             {"operation_id", update.at("operationId")},
             {"shot_id", update.at("shotId")},
             {"patch",
              {{"status", patch.at("status")},
               {"priority", patch.at("priority")},
               {"description", patch.at("description")},
               {"due_target",
                {{"due_date", patch.at("dueTarget").at("dueDate")}, {"milestone_id", nullptr}, {"milestone_name", nullptr}}}}},
             {"expected_field_revisions",
              {{"status", expected.at("status")},
               {"priority", expected.at("priority")},
               {"description", expected.at("description")},
               {"due_target", expected.at("dueTarget")}}}});
    }
    return {{"commit_id", request.at("commitId")},
            {"expected_revision", request.at("expectedRevision")},
            {"operations", std::move(operations)}};
}

void bulk_normalise(benchmark::State& state) {
    for (auto _ : state) {
        auto body = bulk_commit_body();
        if (!body) state.SkipWithError("the bulk request did not normalise");
        benchmark::DoNotOptimize(body);
    }
}
void nlohmann_parse_bulk(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(bulk_text()));
}

const pc::ProductionDocumentSnapshot& board() {
    static const pc::ProductionDocumentSnapshot snapshot = [] {
        pc::ProductionDocumentSnapshot s;
        s.document_id = "doc-1";
        s.project_id = "proj-1";
        s.revision = 42;
        s.schema_version = 1;
        s.content_hash = std::string(64, 'e');
        s.state.schema = "production-tracking";
        s.state.version = 1;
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
            shot.assignment = {pc::ShotAssignmentMode::direct, {{"u-ana", pc::ShotAssigneeRole::primary}}};
            shot.entity_revision = 3;
            shot.field_revisions = {{"code", 2}, {"status", 3}};
            shot.created_by_user_id = "u-ana";
            shot.created_at = "2027-01-01T09:00:00Z";
            shot.updated_at = "2027-01-02T10:00:00Z";
            s.state.shots.push_back(std::move(shot));
        }
        return s;
    }();
    return snapshot;
}

const nlohmann::json& board_tree() {
    static const nlohmann::json tree = *json::to_value(board().state);
    return tree;
}

const pending::AccountKey kAccount{"u-ana", "https://product.example"};

const std::vector<pending::WaitingEdit>& waiting() {
    static const std::vector<pending::WaitingEdit> edits = [] {
        std::vector<pending::WaitingEdit> out;
        for (int i = 0; i < kEdits; ++i) {
            // Spread over the board, so each lookup walks a different share of it.
            const std::string shot = "shot-" + std::to_string(i * (kShots / kEdits) + kShots / kEdits - 1);
            nlohmann::json operation = {{"kind", "shot.update"},
                                        {"operation_id", "op-" + std::to_string(i)},
                                        {"shot_id", shot},
                                        {"patch", {{"status", "final"}}},
                                        {"expected_field_revisions", {{"status", 3}}}};
            pending::WaitingEdit edit;
            edit.id = "edit-" + std::to_string(i);
            edit.account_id = kAccount.account_id;
            edit.server_origin = kAccount.server_origin;
            edit.body = {{"commit_id", "c-" + std::to_string(i)}, {"expected_revision", 42},
                         {"operations", nlohmann::json::array({std::move(operation)})}};
            out.push_back(std::move(edit));
        }
        return out;
    }();
    return edits;
}

void overlay_ten_edits(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(pending::overlay(waiting(), kAccount, board()));
}
void eleven_board_reads(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kEdits + 1; ++i) {
            auto read = json::from_value<pc::ProductionState>(board_tree());
            if (!read) state.SkipWithError("the board did not read");
            benchmark::DoNotOptimize(read);
        }
    }
}

BENCHMARK(bulk_normalise)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmann_parse_bulk)->Unit(benchmark::kMicrosecond);
BENCHMARK(overlay_ten_edits)->Unit(benchmark::kMillisecond);
BENCHMARK(eleven_board_reads)->Unit(benchmark::kMillisecond);

bool both_sides_agree() {
    const auto body = bulk_commit_body();
    if (!body || (*body)["operations"].size() != static_cast<std::size_t>(kUpdates)) {
        std::fprintf(stderr, "the bulk request did not become a commit body of %d operations\n", kUpdates);
        return false;
    }
    if (*body != expected_bulk_body()) {
        std::fprintf(stderr, "the bulk commit body is not the one the request asks for:\n%s\n",
                     (*body)["operations"][0].dump().c_str());
        return false;
    }
    const pc::ProductionDocumentSnapshot shown = pending::overlay(waiting(), kAccount, board());
    int changed = 0;
    for (const pc::ProductionShot& shot : shown.state.shots) changed += shot.status == "final" ? 1 : 0;
    if (changed != kEdits) {
        std::fprintf(stderr, "the overlaid board shows %d of %d edits\n", changed, kEdits);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!both_sides_agree()) return EXIT_FAILURE;
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"bulk_normalise", "nlohmann_parse_bulk", "bulk request read + normalised + commit body / nlohmann parse", 2.0},
         {"overlay_ten_edits", "eleven_board_reads", "overlay of 10 edits / 11 board reads, 10,000 shots", 1.2}},
        5, [] { std::printf("bulk request: %zu bytes\n", bulk_text().size()); });
}
