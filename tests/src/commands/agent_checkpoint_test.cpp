// Agent checkpoints and context snapshots through the page's commands: the
// content-addressed files (their digests checked against sha256sum, jq and
// Python), pruning to 128 files, and the restore that proves the file's
// content and puts the project back as one undoable step.

#include "commands/agent_checkpoint.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "persistence/media/asset_loss_guard.hpp"
#include "runtime/runtime.hpp"
#include "sequence/sequence_edit.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo.hpp"
#include "state/undo_action.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/caption/document.hpp"
#include "types/clip/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_checkpoint {
namespace {

namespace fs = std::filesystem;
using types::project_model::ProjectId;

utils::Uuid numbered_id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *utils::Uuid::parse(text);
}

types::ProjectState sample_project(const std::string& name) {
    types::ProjectState project;
    project.project_info.name = name;
    for (int m = 0; m < 2; ++m) {
        types::MediaItem item;
        item.id = numbered_id(100 + m);
        item.file_name = "take_" + std::to_string(m) + ".mov";
        item.file_path = "/footage/" + item.file_name;
        item.media_info.fps = 29.97;
        item.media_info.duration = 12.5;
        project.media_items.push_back(std::move(item));
    }
    types::Sequence sequence;
    sequence.id = numbered_id(1);
    sequence.name = "Main";
    sequence.fps = 29.97;
    types::Track track;
    track.id = numbered_id(2);
    track.name = "V1";
    types::clip::Clip clip;
    clip.id = numbered_id(3);
    clip.track_id = track.id;
    clip.media_ref = project.media_items[0].id;
    clip.timeline_in = types::Time{0, 1};
    clip.timeline_out = types::Time{2, 1};
    clip.source_out = types::Time{2, 1};
    track.clips.emplace_back(std::move(clip));
    sequence.tracks.push_back(std::move(track));
    project.sequences.push_back(std::move(sequence));
    project.active_sequence_id = project.sequences[0].id;
    return project;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
std::string shell_line(const std::string& command) {
    std::string out = test::shell_output(command).value_or("");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
std::string sha256sum_of(const std::string& pipeline) { return shell_line(pipeline + " | sha256sum | cut -c1-64"); }

class AgentCheckpoints : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        set_project(sample_project("Film"), id_);
    }

    void set_project(types::ProjectState project, std::optional<ProjectId> id) {
        runtime::block_on([](state::app::AppState& s, types::ProjectState p,
                             std::optional<ProjectId> value) -> runtime::Task<void> {
            {
                auto held = co_await s.project.project.write();
                *held = std::move(p);
            }
            {
                auto open = co_await s.project.project_open.write();
                *open = true;
            }
            auto current = co_await s.project.project_id.write();
            *current = value;
        }(*state_, std::move(project), id));
    }
    types::ProjectState project() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto held = co_await s.project.project.read();
            co_return *held;
        }(*state_));
    }

    // The answer's JSON, or "error:" with the error's details.
    nlohmann::json call(const std::string& command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), "main", &app_, recorder)));
        const std::string shown = ipc::testing::show(recorder.wait());
        if (shown.starts_with("json:")) return nlohmann::json::parse(shown.substr(5));
        const std::string text = shown.substr(shown.find(':') + 1);
        auto error = nlohmann::json::parse(text, nullptr, false);
        if (error.is_object() && error.contains("details")) {
            return "error:" + error.value("code", std::string()) + ":" + error["details"].dump();
        }
        return "error:" + text;
    }
    nlohmann::json create(std::optional<std::string> canvas = std::nullopt) {
        nlohmann::json body{{"expectedProjectId", id_.to_string()}};
        if (canvas) body["canvasContent"] = *canvas;
        return call("agent_create_checkpoint", body);
    }
    nlohmann::json store(nlohmann::json context) {
        return call("agent_store_context_snapshot", {{"expectedProjectId", id_.to_string()}, {"context", context}});
    }
    nlohmann::json restore(const std::string& reference, bool canvas = false) {
        return call("agent_restore_checkpoint",
                    {{"reference", reference}, {"expectedProjectId", id_.to_string()}, {"restoreCanvas", canvas}});
    }
    static std::string refused(const std::string& message) {
        return "error:EditRejected:" + nlohmann::json(message).dump();
    }
    fs::path checkpoints() const { return scratch_.path() / "data" / "tavik" / "agent-checkpoints" / id_.to_string(); }
    fs::path contexts() const { return scratch_.path() / "data" / "tavik" / "agent-contexts" / id_.to_string(); }
    static std::string digest_of(const nlohmann::json& answer, std::string_view prefix) {
        const std::string reference = answer.at("reference");
        EXPECT_TRUE(reference.starts_with(prefix)) << reference;
        return reference.substr(prefix.size());
    }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<std::string>> {
            auto history = co_await s.project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& entry : history->entries()) labels.push_back(entry.label);
            co_return labels;
        }(*state_));
    }

    test::ScratchDir scratch_{"agent-checkpoints"};
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
    ipc::CommandDispatcher dispatcher_;
    ProjectId id_ = *ProjectId::parse("5C1D8E4A-2B3F-4A6D-9E8F-0A1B2C3D4E5F");
};

TEST_F(AgentCheckpoints, ACheckpointIsStoredUnderTheDigestOfItsCompactText) {
    const nlohmann::json first = create(R"({"blocks":[]})");
    ASSERT_TRUE(first.is_object()) << first;
    const std::string digest = digest_of(first, CHECKPOINT_REFERENCE_PREFIX);
    EXPECT_EQ(first.at("reference").get<std::string>().size(), 90u);
    EXPECT_EQ(first.at("prunedReferences"), nlohmann::json::array());
    // The folder is the lower-case form of the id, whatever form was sent.
    const fs::path file = checkpoints() / (digest + ".json");
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string stored = read_text(file);
    EXPECT_EQ(stored.rfind("{\n  \"schema_version\": 1,\n  \"project_id\": \"5c1d8e4a-", 0), 0u) << stored.substr(0, 80);
    EXPECT_NE(stored.back(), '\n');
    // The envelope's members keep their order, so the compact text is the
    // file's JSON written without whitespace and its keys unsorted.
    EXPECT_EQ(sha256sum_of("python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
                           "separators=(\",\",\":\"), ensure_ascii=False))' " +
                           test::shell_quote(file.string())),
              digest);
    EXPECT_EQ(shell_line("jq -r .canvas_content " + test::shell_quote(file.string())), R"({"blocks":[]})");

    const auto written = fs::last_write_time(file);
    const nlohmann::json again = create(R"({"blocks":[]})");
    EXPECT_EQ(again, first);
    EXPECT_EQ(fs::last_write_time(file), written);
    EXPECT_NE(digest_of(create(std::nullopt), CHECKPOINT_REFERENCE_PREFIX), digest);
}

TEST_F(AgentCheckpoints, AContextIsDigestedWithItsKeysSorted) {
    const nlohmann::json first = store(nlohmann::json::parse(R"({"b":[1,"two",{"z":null,"a":true}],"a":"\u00e9"})"));
    ASSERT_TRUE(first.is_object()) << first;
    const std::string digest = digest_of(first, CONTEXT_REFERENCE_PREFIX);
    EXPECT_EQ(first.at("reference").get<std::string>().size(), 87u);
    const fs::path file = contexts() / (digest + ".json");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(sha256sum_of("jq -cS . " + test::shell_quote(file.string()) + " | tr -d '\\n'"), digest);
    EXPECT_EQ(sha256sum_of("printf %s " + test::shell_quote(R"({"a":"é","b":[1,"two",{"a":true,"z":null}]})")),
              digest);
    const nlohmann::json reordered = store(nlohmann::json::parse(R"({"a":"\u00e9","b":[1,"two",{"a":true,"z":null}]})"));
    EXPECT_EQ(reordered, first);
    EXPECT_NE(store(nlohmann::json(7)).at("reference"), first.at("reference"));
}

TEST_F(AgentCheckpoints, RefusalsLeaveNothingBehind) {
    struct Case {
        const char* name;
        nlohmann::json body;
        std::string answer;
    };
    const std::string big_object = "{\"k\":\"" + std::string(CANVAS_SIZE_LIMIT - 8, 'x') + "\"}";
    ASSERT_EQ(big_object.size(), CANVAS_SIZE_LIMIT);
    const std::string id = id_.to_string();
    const Case cases[] = {
        {"bad id", {{"expectedProjectId", "nope"}}, refused("invalid expected project id")},
        {"other project", {{"expectedProjectId", ProjectId::random().to_string()}},
         refused("project changed during agent checkpoint operation")},
        {"array canvas", {{"expectedProjectId", id}, {"canvasContent", "[]"}},
         refused("agent checkpoint Canvas must be a JSON object")},
        {"canvas one byte over", {{"expectedProjectId", id}, {"canvasContent", big_object + " "}},
         refused("agent checkpoint Canvas exceeds the size limit")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("agent_create_checkpoint", c.body), c.answer);
    }
    EXPECT_TRUE(call("agent_create_checkpoint", {{"expectedProjectId", id}, {"canvasContent", "{"}})
                    .get<std::string>()
                    .starts_with("error:Serialization:"));
    EXPECT_FALSE(fs::exists(checkpoints()));
    EXPECT_TRUE(create(big_object).is_object());
    EXPECT_TRUE(call("agent_create_checkpoint", {{"expectedProjectId", id}, {"canvasContent", nullptr}}).is_object());

    const std::string huge = std::string(CONTEXT_SIZE_LIMIT - 1, 'x');  // quoted: one byte over
    EXPECT_EQ(store(huge), refused("agent context exceeds the size limit"));
    set_project(sample_project("Film"), std::nullopt);
    EXPECT_EQ(store(1), refused("project changed during agent checkpoint operation"));
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto open = co_await s.project.project_open.write();
        *open = false;
    }(*state_));
    EXPECT_EQ(create(), refused("no project is open"));
    EXPECT_FALSE(fs::exists(contexts()));
}

TEST_F(AgentCheckpoints, ACheckpointWhoseIndentedFileWouldBeTooLargeToRestoreIsRefused) {
    // Many small media items: compact, the envelope stays under the limit,
    // indented it grows past it.
    types::ProjectState project = sample_project("Film");
    const types::MediaItem model = project.media_items[0];
    const auto sizes = [&](std::size_t items) {
        CheckpointEnvelope envelope;
        envelope.project_id = id_;
        envelope.project = sample_project("Film");
        envelope.project.media_items.assign(items, model);
        return std::pair{json::to_text(envelope)->size(), json::to_pretty_text(envelope)->size()};
    };
    const auto [compact_1000, indented_1000] = sizes(1000);
    const std::size_t items = CHECKPOINT_SIZE_LIMIT / (compact_1000 / 1000) * 9 / 10;
    for (std::size_t i = 0; i < items; ++i) {
        types::MediaItem item = model;
        item.id = utils::Uuid::v4();
        project.media_items.push_back(std::move(item));
    }
    CheckpointEnvelope whole;
    whole.project_id = id_;
    whole.project = project;
    ASSERT_LE(json::to_text(whole)->size(), CHECKPOINT_SIZE_LIMIT);
    ASSERT_GT(json::to_pretty_text(whole)->size(), CHECKPOINT_SIZE_LIMIT);
    whole = {};
    set_project(std::move(project), id_);
    EXPECT_EQ(create(), refused("agent checkpoint exceeds the size limit"));
    EXPECT_FALSE(fs::exists(checkpoints()));
    static_cast<void>(indented_1000);
}

TEST_F(AgentCheckpoints, The129thFileDeletesTheOldest) {
    // 128 older contexts, a minute apart, the first one oldest.
    const auto now = fs::file_time_type::clock::now();
    std::vector<std::string> names;
    for (int i = 0; i < 128; ++i) {
        char name[65];
        std::snprintf(name, sizeof name, "%064x", i + 1);
        const fs::path file = contexts() / (std::string(name) + ".json");
        write_text(file, std::to_string(i));
        fs::last_write_time(file, now - std::chrono::minutes(200 - i));
        names.push_back(name);
    }
    const nlohmann::json answer = store(nlohmann::json{{"turn", 129}});
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer.at("prunedReferences"), nlohmann::json::array({std::string(CONTEXT_REFERENCE_PREFIX) + names[0]}));
    EXPECT_FALSE(fs::exists(contexts() / (names[0] + ".json")));
    EXPECT_TRUE(fs::exists(contexts() / (names[1] + ".json")));
    // Storing the same context again keeps it and prunes nothing more.
    EXPECT_EQ(store(nlohmann::json{{"turn", 129}}).at("prunedReferences"), nlohmann::json::array());
}

TEST_F(AgentCheckpoints, ACreateWaitsForTheCheckpointOperationUnderWay) {
    runtime::AsyncMutex::Guard held = runtime::block_on(checkpoint_transaction().lock());
    ipc::testing::Recorder recorder;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
        "agent_create_checkpoint", nlohmann::json{{"expectedProjectId", id_.to_string()}}, "main", &app_, recorder)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.count(), 0u);
    held.release();
    const std::string shown = ipc::testing::show(recorder.wait());
    EXPECT_TRUE(shown.starts_with("json:{\"reference\":\"tavik-agent-checkpoint:v1:")) << shown;
}

TEST(AgentCheckpointPruning, EqualTimesGoByPathAndOnlyDigestNamedFilesCount) {
    test::ScratchDir scratch("agent-checkpoint-prune");
    const fs::path folder = scratch.path();
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto digest_file = [&](char fill, bool upper = false) {
        std::string name(64, fill);
        if (upper) name[0] = 'A';
        const fs::path file = folder / (name + ".json");
        write_text(file, "{}");
        fs::last_write_time(file, when);
        return file;
    };
    const fs::path a = digest_file('a');
    const fs::path b = digest_file('b');
    const fs::path upper = digest_file('c', true);
    const fs::path d = digest_file('d');
    const fs::path current = digest_file('e');
    write_text(folder / (std::string(63, 'f') + ".json"), "{}");
    write_text(folder / "notes.json", "{}");
    write_text(folder / (std::string(64, '1') + ".JSON"), "{}");
    fs::create_directories(folder / (std::string(64, '2') + ".json"));
    fs::create_symlink(a, folder / (std::string(64, '3') + ".json"));

    auto pruned = prune_checkpoint_files(folder, current, "p:", 3);
    ASSERT_TRUE(pruned) << pruned.error().to_string();
    // Kept: the current file, then the lowest paths ("A…" sorts before "a…").
    EXPECT_EQ(*pruned, (std::vector<std::string>{"p:" + b.stem().string(), "p:" + d.stem().string()}));
    EXPECT_TRUE(fs::exists(current));
    EXPECT_TRUE(fs::exists(upper));
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(fs::exists(d));
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++left;
    EXPECT_EQ(left, 8u);

    auto upper_pruned = prune_checkpoint_files(folder, current, "p:", 1);
    ASSERT_TRUE(upper_pruned);
    EXPECT_EQ(*upper_pruned, (std::vector<std::string>{"p:" + upper.stem().string(), "p:" + a.stem().string()}));
    EXPECT_TRUE(fs::exists(current));
}

TEST(AgentCheckpointReferences, OnlyTheExactFormReads) {
    const std::string hex(64, 'a');
    EXPECT_EQ(digest_from_reference(std::string(CHECKPOINT_REFERENCE_PREFIX) + hex), hex);
    EXPECT_EQ(digest_from_reference(std::string(CHECKPOINT_REFERENCE_PREFIX) + std::string(64, 'F')),
              std::string(64, 'F'));
    for (const std::string& bad : {std::string(CHECKPOINT_REFERENCE_PREFIX) + hex.substr(1),
                                   std::string(CHECKPOINT_REFERENCE_PREFIX) + hex + "0",
                                   std::string(CHECKPOINT_REFERENCE_PREFIX) + std::string(63, 'a') + "g",
                                   std::string(CONTEXT_REFERENCE_PREFIX) + hex + "abc"}) {
        EXPECT_EQ(digest_from_reference(bad), std::unexpected(TavikError::edit_rejected("invalid agent checkpoint reference")))
            << bad;
    }
}

TEST_F(AgentCheckpoints, ARestorePutsTheProjectBackAsOneUndoableStep) {
    const nlohmann::json created = create();
    ASSERT_TRUE(created.is_object()) << created;
    types::ProjectState changed = sample_project("Film, recut");
    types::MediaItem extra = changed.media_items[0];
    extra.id = numbered_id(777);
    extra.file_name = "later.mov";
    changed.media_items.push_back(extra);
    set_project(changed, id_);

    const nlohmann::json restored = restore(created.at("reference"));
    ASSERT_TRUE(restored.is_object()) << restored;
    EXPECT_EQ(restored.at("canvasContent"), nullptr);
    EXPECT_EQ(restored.at("project").at("project_info").at("name"), "Film");
    const types::ProjectState now = project();
    EXPECT_EQ(now.project_info.name, "Film");
    EXPECT_EQ(now.media_items.size(), 2u);
    EXPECT_TRUE(project::asset_loss_guard::is_removal_authorized(extra.id));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{std::string(RESTORE_UNDO_LABEL)});
    const auto marks = runtime::block_on(state_->project.dirty->marks());
    EXPECT_TRUE(marks.sequences.contains(now.sequences[0].id));
    EXPECT_TRUE(marks.media_index && marks.project_header && marks.meta);

    // The undo half of the entry holds the state from before the restore.
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto history = co_await s.project.undo.lock();
        const auto& entry = history->entries().back();
        const state::UndoActionVariant& first = entry.undo.at(0);
        const auto* replace = std::get_if<state::undo_action::ReplaceProjectState>(&first);
        EXPECT_NE(replace, nullptr);
        if (replace != nullptr) { EXPECT_EQ(replace->state.project_info.name, "Film, recut"); }
    }(*state_));

    // Restored again while a turn's group is open: the step joins the group.
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto history = co_await s.project.undo.lock();
        history->begin_sequence_group("AI Edit (session t)", std::nullopt);
    }(*state_));
    ASSERT_TRUE(restore(created.at("reference")).is_object());
    EXPECT_EQ(undo_labels(), std::vector<std::string>{std::string(RESTORE_UNDO_LABEL)});
}

TEST_F(AgentCheckpoints, ARestoreThatCannotBeJournalledAuthorisesNoRemoval) {
    const nlohmann::json created = create();
    ASSERT_TRUE(created.is_object()) << created;
    // The window's state now holds media the checkpoint lacks, and a
    // number the journal cannot write.
    types::ProjectState changed = sample_project("Film, recut");
    types::MediaItem extra = changed.media_items[0];
    extra.id = numbered_id(778);
    changed.media_items.push_back(extra);
    changed.sequences[0].fps = std::numeric_limits<double>::quiet_NaN();
    set_project(changed, id_);
    const nlohmann::json restored = restore(created.at("reference"));
    ASSERT_TRUE(restored.is_string()) << restored;
    EXPECT_TRUE(restored.get<std::string>().starts_with("error:Serialization:")) << restored;
    EXPECT_FALSE(project::asset_loss_guard::is_removal_authorized(extra.id));
    EXPECT_EQ(project().project_info.name, "Film, recut");
    EXPECT_TRUE(undo_labels().empty());
}

TEST_F(AgentCheckpoints, RestoredCaptionsMovePastTheVersionThePageSaw) {
    types::ProjectState stored = sample_project("Film");
    types::caption::CaptionDocument document = types::caption::CaptionDocument::create("Subtitles");
    document.id = numbered_id(60);
    document.document_version = 3;
    stored.sequences[0].caption_documents.push_back(document);
    set_project(stored, id_);
    const nlohmann::json created = create();
    ASSERT_TRUE(created.is_object()) << created;

    // Since then the caption document was edited twice: the page holds 5.
    types::ProjectState later = stored;
    later.sequences[0].caption_documents[0].name = "Subtitles, edited";
    later.sequences[0].caption_documents[0].document_version = 5;
    later.sequences[0].version = 12;
    set_project(later, id_);
    ASSERT_TRUE(restore(created.at("reference")).is_object());
    const types::ProjectState now = project();
    EXPECT_EQ(now.sequences[0].caption_documents.at(0).name, "Subtitles");
    EXPECT_GT(now.sequences[0].version, 12u);
    EXPECT_GT(now.sequences[0].caption_documents.at(0).document_version, 5u);
}

TEST_F(AgentCheckpoints, ARestoreProvesTheFileAndTheProject) {
    const nlohmann::json with_canvas = create(R"({"blocks":[1]})");
    ASSERT_TRUE(with_canvas.is_object()) << with_canvas;
    const std::string reference = with_canvas.at("reference");
    EXPECT_EQ(restore(reference, false), refused("agent checkpoint needs the Project Canvas to restore"));
    const nlohmann::json restored = restore(reference, true);
    ASSERT_TRUE(restored.is_object()) << restored;
    EXPECT_EQ(restored.at("canvasContent"), R"({"blocks":[1]})");

    const fs::path file = checkpoints() / (digest_of(with_canvas, CHECKPOINT_REFERENCE_PREFIX) + ".json");
    const std::string original = read_text(file);
    // Re-indented only: still the same content.
    std::string reindented;
    for (char c : original) reindented += c == '\n' ? std::string("\n\t  ") : std::string(1, c);
    write_text(file, reindented + "\n");
    EXPECT_TRUE(restore(reference, true).is_object());
    // Edited by hand: it still reads, but is not what was digested.
    std::string edited = original;
    edited.replace(edited.find("\"Film\""), 6, "\"Fake\"");
    write_text(file, edited);
    EXPECT_EQ(restore(reference, true), refused("agent checkpoint integrity check failed"));
    write_text(file, original + " x");
    EXPECT_TRUE(restore(reference, true).get<std::string>().starts_with("error:Serialization:"));

    std::string upper = reference;
    for (std::size_t i = CHECKPOINT_REFERENCE_PREFIX.size(); i < upper.size(); ++i) upper[i] = std::toupper(upper[i]);
    EXPECT_EQ(restore(upper, true), refused("agent checkpoint unavailable"));
    EXPECT_EQ(restore("tavik-agent-checkpoint:v1:xyz", true), refused("invalid agent checkpoint reference"));

    // Another project's id is refused before its file is looked at.
    EXPECT_EQ(call("agent_restore_checkpoint", {{"reference", reference},
                                                {"expectedProjectId", ProjectId::random().to_string()},
                                                {"restoreCanvas", true}}),
              refused("project changed during agent checkpoint operation"));
    // A checkpoint that names another project than the folder it sits in.
    write_text(file, original);
    const ProjectId other = ProjectId::random();
    set_project(sample_project("Film"), other);
    const fs::path moved = scratch_.path() / "data" / "tavik" / "agent-checkpoints" / other.to_string() /
                           file.filename();
    write_text(moved, original);
    EXPECT_EQ(call("agent_restore_checkpoint",
                   {{"reference", reference}, {"expectedProjectId", other.to_string()}, {"restoreCanvas", true}}),
              refused("agent checkpoint project or version changed"));
}

}  // namespace
}  // namespace tavik::commands::agent_checkpoint
