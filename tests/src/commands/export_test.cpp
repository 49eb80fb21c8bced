// The render queue as the page drives it: the commands through a dispatcher
// (arguments, refusals, which commands save and announce), one queue seen
// from every window, and the worker rendering items through an export
// engine that writes its partial file as a real render would.

#include "commands/export.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/export_persistence.hpp"
#include "export/export_worker.hpp"
#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/child_process.hpp"
#include "support/file_text.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::export_ {
namespace {

namespace fs = std::filesystem;
namespace rs = export_types::render_status;
using nlohmann::json;
using export_types::RenderQueueItem;

const json kSettings = json::parse(
    R"({"width":640,"height":360,"fps":30,"video_codec":"H264","quality_mode":"crf","video_bitrate_kbps":4000,)"
    R"("crf":20,"audio_codec":"Aac","audio_bitrate_kbps":128,"preset":null,"range":{"type":"full_sequence"},)"
    R"("subtitles":{"mode":"none","format":"srt"},"color":{},"scaling":{},"metadata":{},"loudness":{}})");


std::string unavailable() {
    return "error:" + json{{"code", "InvalidExportSettings"},
                           {"details", "Open the original project before rendering this queued job."}}
                          .dump();
}
std::string internal(std::string_view text) {
    return "error:" + json{{"code", "Internal"}, {"details", text}}.dump();
}

class RenderQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        ASSERT_TRUE(export_persistence::register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        queue_file_ = export_persistence::queue_path().value();
        fs::remove(queue_file_);
        main_sequence_ = add_sequence(main_);
        set_project_id(main_, main_project_);
        editor_ = sessions_->open("editor-1", main_->sibling(state::app::testing::project_named("Other"), 10))
                      ->shared_state();
    }
    // The worker renders through `engine`; without one every item fails.
    void use_engine(std::shared_ptr<export_worker::ExportEngine> engine) {
        ASSERT_TRUE(app_.managed().manage(std::move(engine)));
    }

    static utils::Uuid add_sequence(const std::shared_ptr<state::app::AppState>& state,
                                    utils::Uuid id = utils::Uuid::v4()) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto project = co_await state->project.project.write();
            types::Sequence sequence;
            sequence.id = id;
            project->sequences.push_back(std::move(sequence));
        }());
        return id;
    }
    static void set_project_id(const std::shared_ptr<state::app::AppState>& state,
                               std::optional<types::project_model::ProjectId> id) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto held = co_await state->project.project_id.write();
            *held = id;
        }());
    }

    std::string call(std::string command, json body = json::object(), std::string label = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), std::move(label), &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    json add_body(const std::string& path, bool overwrite = false, utils::Uuid sequence = {}) const {
        return json{{"sequenceId", (sequence.is_nil() ? main_sequence_ : sequence).to_string()},
                    {"outputPath", path},
                    {"settings", kSettings},
                    {"overwrite", overwrite}};
    }
    json add(const std::string& name, bool overwrite = false) {
        const std::string answer = call("add_to_render_queue", add_body(out(name), overwrite));
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return answer.starts_with("json:") ? json::parse(answer.substr(5)) : json();
    }
    std::string out(const std::string& name) const { return (dir_.path() / name).string(); }
    json status(const std::string& label = "main") {
        const std::string answer = call("get_render_queue_status", json::object(), label);
        return answer.starts_with("json:") ? json::parse(answer.substr(5)) : json(answer);
    }
    std::size_t status_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == "render-queue-status" ? 1 : 0;
        return n;
    }
    void set_statuses(const std::vector<export_types::RenderStatus>& statuses) {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto queue = co_await main_->render.render_queue->lock();
            for (std::size_t i = 0; i < statuses.size(); ++i) queue->items.at(i).status = statuses[i];
        }());
    }

    test::ScratchDir dir_{"render-queue-commands"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::app::AppState> main_ = state::app::testing::make_main_state("Main");
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(main_);
    std::shared_ptr<state::app::AppState> editor_;
    types::project_model::ProjectId main_project_ = types::project_model::ProjectId::random();
    utils::Uuid main_sequence_;
    fs::path queue_file_;
};

TEST_F(RenderQueue, AddedItemIsPendingSavedAnnouncedAndSeenFromEveryWindow) {
    EXPECT_EQ(call("get_render_queue_status"), R"(json:{"items":[],"is_running":false})");
    const json item = add("clip.mov");
    EXPECT_EQ(item["status"], json({{"type", "pending"}}));
    EXPECT_EQ(item["output_path"], out("clip.mp4"));
    EXPECT_FALSE(item.contains("loudness"));
    EXPECT_EQ(item["sequence_id"], main_sequence_.to_string());
    EXPECT_EQ(status_events(), 1u);

    const json seen = status("editor-1");
    ASSERT_EQ(seen["items"].size(), 1u);
    EXPECT_EQ(seen["items"][0], item);
    const std::string loaded = call("load_render_queue", json::object(), "editor-1");
    ASSERT_TRUE(loaded.starts_with("json:")) << loaded;
    EXPECT_EQ(json::parse(loaded.substr(5)), seen);
    EXPECT_EQ(status_events(), 1u) << "the status commands neither save nor announce";

    const json stored = json::parse(test::read_text(queue_file_));
    EXPECT_EQ(stored["items"][0]["id"], item["id"]);
    EXPECT_EQ(stored["source_projects"][item["id"].get<std::string>()], main_project_.to_string());
    EXPECT_EQ(app_.emitted().back().payload, seen);
}

TEST_F(RenderQueue, AnExistingOutputGetsTheFirstFreeNumberedName) {
    std::ofstream(out("clip.mp4")) << "x";
    EXPECT_EQ(add("clip.mp4")["output_path"], out("clip (1).mp4"));
    EXPECT_EQ(add("clip.mp4", true)["output_path"], out("clip.mp4"));
}

// Offline media renders as black in the export: the queued item says which,
// so that the page can tell before the render starts.
TEST_F(RenderQueue, AnItemOverOfflineMediaNamesItBeforeItRenders) {
    types::MediaItem gone;
    gone.id = utils::Uuid::v4();
    gone.file_name = "gone.mov";
    gone.is_offline = true;
    types::MediaItem here;
    here.id = utils::Uuid::v4();
    here.file_name = "here.mov";
    const utils::Uuid deleted = utils::Uuid::v4();
    const utils::Uuid outer = utils::Uuid::v4();
    runtime::block_on([&]() -> runtime::Task<void> {
        auto project = co_await main_->project.project.write();
        project->media_items = {gone, here};
        // gone.mov twice, a deleted item, a good clip, and the same offline
        // clip again inside a nested sequence: each named once.
        types::Sequence inner = test::one_clip_sequence({.media = gone.id, .width = 640, .height = 360});
        types::Track& track = inner.tracks[0];
        for (const utils::Uuid& media : {gone.id, deleted, here.id}) {
            types::clip::Clip clip = *track.clips[0].get_if<types::clip::Clip>();
            clip.id = utils::Uuid::v4();
            clip.media_ref = media;
            track.clips.emplace_back(std::move(clip));
        }
        types::Sequence nesting = test::one_clip_sequence({.media = here.id, .width = 640, .height = 360,
                                                           .sequence = outer});
        types::clip::NestedClip nested;
        nested.id = utils::Uuid::v4();
        nested.sequence_ref = inner.id;
        nesting.tracks[0].clips.emplace_back(std::move(nested));
        // Sound whose file is gone is silence, not a slate.
        types::Sequence with_sound = test::with_audio_track(nesting);
        with_sound.tracks[1].clips[0].get_if<types::clip::Clip>()->media_ref = utils::Uuid::v4();
        project->sequences.push_back(std::move(inner));
        project->sequences.push_back(std::move(with_sound));
    }());

    const std::string answer = call("add_to_render_queue", add_body(out("nested.mp4"), false, outer));
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const std::string expected = "Offline media will export as black: gone.mov, " + deleted.to_string();
    EXPECT_EQ(json::parse(answer.substr(5))["warning"], expected);
    EXPECT_EQ(status()["items"][0]["warning"], expected) << "the queue shows it too";
    EXPECT_EQ(json::parse(test::read_text(queue_file_))["items"][0]["warning"], expected);

    const json plain = add("plain.mp4");
    EXPECT_FALSE(plain.contains("warning")) << plain.dump();
}

TEST_F(RenderQueue, ArgumentErrorsAndRefusalsLeaveTheQueueUnchanged) {
    json missing_overwrite = add_body(out("a.mp4"));
    missing_overwrite.erase("overwrite");
    json bad_crf = add_body(out("a.mp4"));
    bad_crf["settings"]["crf"] = 60;
    json unknown_source = add_body(out("a.mp4"));
    unknown_source["sourceItemId"] = utils::Uuid::v4().to_string();
    json bad_sequence = add_body(out("a.mp4"));
    bad_sequence["sequenceId"] = "seq";
    struct Case {
        std::string_view name;
        json body;
        std::string answer_part;
    };
    const Case cases[] = {
        {"overwrite is required", missing_overwrite, "overwrite"},
        {"sequenceId must be a UUID", bad_sequence, "sequenceId"},
        {"sequence not in the window's project", add_body(out("a.mp4"), false, utils::Uuid::v4()), unavailable()},
        {"settings invalid", bad_crf, R"("code":"InvalidExportSettings","details":"CRF must be 0-51)"},
        {"folder missing", add_body(out("none/a.mp4")),
         R"({"code":"InvalidExportSettings","details":"Output directory does not exist: )"},
        {"source item not queued", unknown_source, unavailable()},
    };
    for (const Case& c : cases) {
        const std::string answer = call("add_to_render_queue", c.body);
        EXPECT_TRUE(answer.starts_with("error:")) << c.name << ": " << answer;
        EXPECT_NE(answer.find(c.answer_part), std::string::npos) << c.name << ": " << answer;
    }
    json null_source = add_body(out("a.mp4"));
    null_source["sourceItemId"] = nullptr;
    EXPECT_TRUE(call("add_to_render_queue", null_source).starts_with("json:")) << "null means a plain add";
    EXPECT_EQ(status()["items"].size(), 1u);
    EXPECT_EQ(status_events(), 1u);
}

TEST_F(RenderQueue, RequeuingNeedsTheSourcesProjectOpenInExactlyOneWindow) {
    const json first = add("first.mp4");
    json again = add_body(out("again.mp4"));
    again["sourceItemId"] = first["id"];
    const std::string requeued = call("add_to_render_queue", again, "editor-1");
    ASSERT_TRUE(requeued.starts_with("json:")) << "the window holding the project queues it: " << requeued;
    const json item = json::parse(requeued.substr(5));
    const json stored = json::parse(test::read_text(queue_file_));
    EXPECT_EQ(stored["source_projects"][item["id"].get<std::string>()], main_project_.to_string());

    json other_sequence = add_body(out("b.mp4"), false, add_sequence(main_));
    other_sequence["sourceItemId"] = first["id"];
    EXPECT_EQ(call("add_to_render_queue", other_sequence), unavailable());

    set_project_id(main_, types::project_model::ProjectId::random());
    EXPECT_EQ(call("add_to_render_queue", again), unavailable()) << "the project is open nowhere";
}

TEST_F(RenderQueue, RemoveAndClearFollowTheStatus) {
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"}) add(name);
    const json items = status()["items"];
    set_statuses({rs::Completed{}, rs::Pending{}, rs::Failed{"x"}, rs::Rendering{0.5F}, rs::Cancelled{}});
    const std::size_t before = status_events();

    EXPECT_EQ(call("remove_from_render_queue", {{"itemId", items[3]["id"]}}),
              internal("Rendering items cannot be removed"));
    EXPECT_EQ(call("remove_from_render_queue", {{"itemId", utils::Uuid::v4().to_string()}}),
              internal("Queue item not found"));
    EXPECT_EQ(status_events(), before);

    EXPECT_EQ(call("clear_completed_renders"), "json:null");
    const json left = status()["items"];
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["id"], items[1]["id"]);
    EXPECT_EQ(left[1]["id"], items[3]["id"]);
    EXPECT_EQ(status_events(), before + 1);
    const json stored = json::parse(test::read_text(queue_file_));
    EXPECT_EQ(stored["items"].size(), 2u);
    EXPECT_EQ(stored["source_projects"].size(), 2u) << "projects of cleared items leave the file";

    EXPECT_EQ(call("remove_from_render_queue", {{"itemId", items[1]["id"]}}), "json:null");
    EXPECT_EQ(status()["items"].size(), 1u);
    EXPECT_EQ(status_events(), before + 2);
}

TEST_F(RenderQueue, AFailedSaveAnswersItsErrorAndSendsNoEvent) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes in a read-only folder";
    add("a.mp4");
    const std::size_t before = status_events();
    const fs::path folder = queue_file_.parent_path();
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    const std::string answer = call("add_to_render_queue", add_body(out("b.mp4")));
    ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(answer.starts_with(R"(error:{"code":"Internal","details":"Failed to save render queue: io )")) << answer;
    EXPECT_EQ(status_events(), before);
    EXPECT_EQ(status()["items"].size(), 2u) << "the change stays in memory";
}

TEST_F(RenderQueue, CancelNeedsARunningWorker) {
    add("a.mp4");
    EXPECT_EQ(call("cancel_render"), internal("No render in progress"));
}

// ---- the worker ------------------------------------------------------------------

// An engine whose render writes the partial file and reports progress; an
// item whose output name contains "hold" waits until its cancel flag is set.
struct FakeEngine final : export_worker::ExportEngine {
    std::promise<void> holding;
    // An item whose output name starts with "gate" waits for `open` once it has begun.
    std::promise<void> at_gate;
    std::shared_future<void> open;
    std::atomic<int> renders{0};

    runtime::Task<Result<export_worker::PreparedExport>> prepare(export_worker::PrepareRequest request) override {
        auto queued = co_await export_worker::read_queued_export(request.state, request.item_id);
        if (!queued) co_return std::unexpected(TavikError::internal("gone"));
        export_worker::PreparedExport prepared;
        prepared.output_path = queued->output_path;
        prepared.overwrite = queued->overwrite;
        prepared.side_outputs = {{"c.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n"}};
        prepared.caption_language = "en";
        const std::string name = fs::path(queued->output_path).filename().string();
        prepared.render = [this, hold = name.starts_with("hold"), fails = name.starts_with("fail"),
                           gate = name.starts_with("gate")](const export_worker::RenderTarget& target) {
            ++renders;
            target.progress({0.0F});
            if (gate) {
                at_gate.set_value();
                open.wait();
            }
            std::ofstream(target.target) << "rendered";
            target.progress({0.5F});
            if (hold) {
                holding.set_value();
                while (!target.cancel_flag->load(std::memory_order_acquire)) std::this_thread::yield();
                return export_worker::RenderItemOutcome{
                    std::unexpected(mlt::MltError(mlt::mlt_error_kind::ExportCancelled{})), std::nullopt};
            }
            if (fails) {
                return export_worker::RenderItemOutcome{
                    std::unexpected(mlt::MltError(mlt::mlt_error_kind::InvalidExportOutput{
                        target.target, "cannot open " + target.target.string()})),
                    std::nullopt};
            }
            target.progress({1.0F});
            return export_worker::RenderItemOutcome{
                {}, types::export_::ExportLoudnessReport{.target_lufs = -14, .true_peak_ceiling_dbtp = -1}};
        };
        co_return prepared;
    }
};

TEST_F(RenderQueue, TheWorkerRendersPendingItemsInOrderWithRisingProgress) {
    auto engine = std::make_shared<FakeEngine>();
    use_engine(engine);
    add("done.mp4");
    const json first = add("first.mp4");
    const json failing = add("fail.mp4");
    const json second = add("second.mov");
    set_statuses({rs::Completed{}});
    std::ofstream(out("second.en.srt")) << "the user's captions";

    ASSERT_TRUE(runtime::block_on(start_render_queue(&app_, main_, nullptr)));
    EXPECT_EQ(engine->renders.load(), 3);

    const json items = status()["items"];
    EXPECT_EQ(items[0]["status"], json({{"type", "completed"}})) << "never rendered again";
    EXPECT_EQ(items[1]["status"], json({{"type", "completed"}}));
    EXPECT_EQ(items[1]["loudness"]["target_lufs"], -14.0);
    EXPECT_EQ(items[2]["status"]["type"], "failed");
    const std::string message = items[2]["status"]["message"];
    EXPECT_TRUE(message.starts_with("Internal error: MLT render failed: ")) << message;
    EXPECT_EQ(message.find(dir_.path().string()), std::string::npos) << "paths are cut: " << message;
    EXPECT_EQ(items[3]["status"]["type"], "failed") << "its caption file could not be placed";
    EXPECT_NE(items[3]["status"]["message"].get<std::string>().find("second.en.srt"), std::string::npos);
    EXPECT_FALSE(status()["is_running"]);

    EXPECT_EQ(test::read_text(out("first.mp4")), "rendered");
    EXPECT_EQ(test::read_text(out("first.en.srt")).substr(0, 2), "1\n");
    EXPECT_EQ(test::read_text(out("second.mp4")), "rendered") << "the output is committed before its side files";
    EXPECT_EQ(test::read_text(out("second.en.srt")), "the user's captions");
    EXPECT_FALSE(fs::exists(out("fail.mp4")));
    for (const auto& e : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
    }

    // Progress of each item rises to 1.0 and names its place in the run.
    std::vector<float> first_progress;
    std::vector<std::string> order;
    for (const auto& e : app_.emitted()) {
        if (e.event != "render-progress") continue;
        EXPECT_FALSE(e.payload.contains("graphics"));
        EXPECT_EQ(e.payload["total_items"], 3);
        if (order.empty() || order.back() != e.payload["item_id"]) order.push_back(e.payload["item_id"]);
        if (e.payload["item_id"] == first["id"]) {
            EXPECT_EQ(e.payload["current_index"], 0);
            first_progress.push_back(e.payload["progress"].get<float>());
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{first["id"], failing["id"], second["id"]}));
    EXPECT_EQ(first_progress, (std::vector<float>{0.0F, 0.5F, 1.0F}));
    const json last = app_.emitted().back().payload;
    EXPECT_EQ(app_.emitted().back().event, "render-queue-status");
    EXPECT_FALSE(last["is_running"]);
    const json stored = json::parse(test::read_text(queue_file_));
    EXPECT_EQ(stored["items"][1]["status"]["type"], "completed");
}

TEST_F(RenderQueue, CancellingMidRenderCancelsTheRestAndLeavesNoFiles) {
    auto engine = std::make_shared<FakeEngine>();
    use_engine(engine);
    add("hold.mp4");
    add("next.mp4");
    add("last.mp4");
    std::future<Result<void>> run =
        std::async(std::launch::async, [&] { return runtime::block_on(start_render_queue(&app_, main_, nullptr)); });
    engine->holding.get_future().wait();
    EXPECT_TRUE(status()["is_running"]);
    EXPECT_EQ(runtime::block_on(start_render_queue(&app_, main_, nullptr)).error().to_string(),
              "Internal error: Render queue already running");
    EXPECT_EQ(call("cancel_render"), "json:null");
    ASSERT_TRUE(run.get());

    EXPECT_EQ(engine->renders.load(), 1);
    const json after = status();  // the loop reads into it: a temporary would be gone
    for (const json& item : after["items"]) EXPECT_EQ(item["status"], json({{"type", "cancelled"}}));
    EXPECT_FALSE(status()["is_running"]);
    EXPECT_TRUE(fs::is_empty(dir_.path())) << "no partial and no output";
    EXPECT_EQ(call("cancel_render"), internal("No render in progress"));
}

TEST_F(RenderQueue, AnItemAddedDuringARunIsRenderedInTheSameRun) {
    auto engine = std::make_shared<FakeEngine>();
    std::promise<void> release;
    engine->open = release.get_future().share();
    use_engine(engine);
    add("gate.mp4");
    std::future<Result<void>> run =
        std::async(std::launch::async, [&] { return runtime::block_on(start_render_queue(&app_, main_, nullptr)); });
    engine->at_gate.get_future().wait();
    const json late = add("late.mp4");
    release.set_value();
    ASSERT_TRUE(run.get());

    EXPECT_EQ(engine->renders.load(), 2);
    EXPECT_EQ(status()["items"][1]["status"], json({{"type", "completed"}}));
    bool seen = false;
    for (const auto& e : app_.emitted()) {
        if (e.event != "render-progress" || e.payload["item_id"] != late["id"]) continue;
        seen = true;
        EXPECT_EQ(e.payload["current_index"], 1);
        EXPECT_EQ(e.payload["total_items"], 1) << "the count taken when the run started";
    }
    EXPECT_TRUE(seen);
}

TEST_F(RenderQueue, AnItemWhoseProjectIsOpenNowhereFailsWithoutRendering) {
    auto engine = std::make_shared<FakeEngine>();
    use_engine(engine);
    add("a.mp4");
    set_project_id(main_, types::project_model::ProjectId::random());
    ASSERT_TRUE(runtime::block_on(start_render_queue(&app_, main_, nullptr)));
    EXPECT_EQ(status()["items"][0]["status"],
              json({{"type", "failed"},
                    {"message", "Invalid export settings: Open the original project before rendering this queued job."}}));
    EXPECT_EQ(engine->renders.load(), 0);
}

TEST_F(RenderQueue, AProcessKilledWhileRenderingComesBackWithTheItemFailed) {
    test::prepare_child_processes();
    EXPECT_EXIT(
        {
            struct KillingEngine final : export_worker::ExportEngine {
                runtime::Task<Result<export_worker::PreparedExport>> prepare(export_worker::PrepareRequest) override {
                    export_worker::PreparedExport prepared;
                    prepared.output_path = "/nowhere/out.mp4";
                    prepared.render = [](const export_worker::RenderTarget&) {
                        ::kill(::getpid(), SIGKILL);
                        return export_worker::RenderItemOutcome{};
                    };
                    co_return prepared;
                }
            };
            use_engine(std::make_shared<KillingEngine>());
            add("killed.mp4");
            (void)runtime::block_on(start_render_queue(&app_, main_, nullptr));
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    auto restarted = state::app::testing::make_main_state("After restart");
    auto restored = runtime::block_on(export_persistence::load_render_queue_from(queue_file_, restarted));
    ASSERT_TRUE(restored) << restored.error().to_string();
    ASSERT_EQ(restored->items.size(), 1u);
    EXPECT_EQ(restored->items[0].output_path, out("killed.mp4"));
    EXPECT_EQ(restored->items[0].status, export_types::RenderStatus(rs::Failed{"App exited during render"}));
    EXPECT_FALSE(restored->is_running);
}

TEST_F(RenderQueue, AnEmptyRunClearsTheFlagSavesAndAnnouncesOnce) {
    ASSERT_TRUE(runtime::block_on(start_render_queue(&app_, main_, nullptr)));
    EXPECT_EQ(status_events(), 1u);
    EXPECT_EQ(app_.emitted().back().payload, json::parse(R"({"items":[],"is_running":false})"));
    EXPECT_EQ(test::read_text(queue_file_), "{\n  \"items\": []\n}");
}

}  // namespace
}  // namespace tavik::commands::export_
