// Indexing one media item window by window through the page's command: a
// 65-second ffmpeg clip sampled by the real MLT runtime and embedded by the
// shipped worker on Debian's Python (with the model-library stand-ins),
// resumed after the worker is killed, and abandoned when the file changes
// while the call waits for playback.

#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/media_embeddings/commands.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "ipc/dispatch.hpp"
#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/index.hpp"
#include "media_embeddings/index_media.hpp"
#include "media_embeddings/progress.hpp"
#include "media_embeddings/resources.hpp"
#include "media_embeddings/runtime.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/media_embeddings/prepared_runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/file_identity.hpp"

namespace tavik::commands::media_embeddings {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace me = tavik::media_embeddings;

runtime::Task<void> retire_index_worker() { return me::testing::retire_embedding_worker(); }

runtime::Task<std::optional<pid_t>> indexing_worker_pid() {
    auto& worker = me::runtime::WORKER();
    auto guard = co_await worker.lock.lock(true);
    if (!worker.slot.worker) co_return std::nullopt;
    co_return worker.slot.worker->process.pid();
}

class IndexMedia : public ::testing::Test {
protected:
    void SetUp() override {
        // Ample memory and no pressure, whatever else the machine runs: the
        // memory gate has its own tests over injected snapshots too.
        me::testing::assume_ample_memory();
        ASSERT_TRUE(register_media_embeddings_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        auto where = locations(app_);
        ASSERT_TRUE(where);
        where_ = *where;
        // A prepared runtime: the test uv running the shipped worker on
        // Debian's Python, and the model cache a preparation left.
        me::testing::install_prepared_runtime(where_.runtime);
        ASSERT_TRUE(me::runtime::ready(where_.runtime));
        clip_ = made("clip.mp4", "-f lavfi -i testsrc2=size=320x180:rate=25:duration=65 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000:duration=65 -c:v libx264 -pix_fmt yuv420p "
                                 "-c:a aac -shortest");
        ASSERT_FALSE(clip_.file_path.empty()) << "ffmpeg could not make the clip";
        set_media({clip_});
    }
    void TearDown() override {
        runtime::block_on(retire_index_worker());
        me::resources::replace_probe({});
    }

    state::app::AppState& app_state() const { return sessions_->main()->state(); }
    types::MediaItem made(const char* name, const std::string& arguments) {
        const fs::path file = dir_.path() / name;
        if (!test::make_media_with_ffmpeg(file, arguments)) return {};
        return test::probe_media_item(file).value_or(types::MediaItem{});
    }
    void set_media(std::vector<types::MediaItem> items) {
        runtime::block_on([](state::app::AppState& s, std::vector<types::MediaItem> list) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items = std::move(list);
        }(app_state(), std::move(items)));
    }
public:
    std::string index_for(const types::MediaItem& item) { return index(item); }

protected:
    // The command's answer: "json:<value>" or "error:<value>".
    std::string index(const types::MediaItem& item, bool force = false) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
            "index_media_semantic",
            json{{"mediaId", item.id.to_string()}, {"path", item.file_path}, {"force", force}, {"prepare", false}},
            "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    static json answer(const std::string& shown) {
        EXPECT_TRUE(shown.starts_with("json:")) << shown;
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json();
    }
    std::vector<json> progress_events() const {
        std::vector<json> out;
        for (const auto& e : app_.emitted()) {
            if (e.event == "media-index-progress") out.push_back(e.payload);
        }
        return out;
    }
    std::optional<me::checkpoint::Progress> stored() const {
        auto key = utils::file_identity::file_key(clip_.file_path);
        return key ? me::checkpoint::status(where_.checkpoints, *key) : std::nullopt;
    }

    test::ScratchDir dir_{"index-media"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    Locations where_;
    types::MediaItem clip_;
};

TEST_F(IndexMedia, IndexesThreeWindowsAndResumesAfterTheWorkerIsKilled) {
    const json first = answer(index(clip_));
    ASSERT_EQ(first["cached"], false) << first;
    EXPECT_EQ(first["complete"], false);
    EXPECT_EQ(first["completed_windows"], 1);
    EXPECT_EQ(first["total_windows"], 3);
    EXPECT_EQ(first["segments"], 1);
    EXPECT_EQ(first["model"], "google/embeddinggemma-2");
    EXPECT_TRUE(first["seconds"].is_number());
    EXPECT_TRUE(first.contains("device"));

    // The worker dies between two calls (its whole process group, as an
    // out-of-memory kill would take it); the next call starts another and
    // goes on at the first missing window.
    auto pid = runtime::block_on(indexing_worker_pid());
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(-*pid, SIGKILL), 0);
    const json second = answer(index(clip_));
    EXPECT_EQ(second["completed_windows"], 2) << second;
    EXPECT_EQ(second["complete"], false);
    const json third = answer(index(clip_));
    EXPECT_EQ(third["completed_windows"], 3) << third;
    EXPECT_EQ(third["complete"], true);
    EXPECT_EQ(third["segments"], 3);
    const auto starts = test::read_text(where_.runtime / "uv-0.12.23" / "starts.log");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 2) << starts;

    const auto events = progress_events();
    std::vector<json> indexing;
    for (const auto& e : events) {
        EXPECT_EQ(e["mediaId"], clip_.id.to_string());
        if (e["phase"] == "indexing") indexing.push_back(e);
    }
    EXPECT_EQ(events.size(), 6u);
    ASSERT_EQ(indexing.size(), 3u);
    EXPECT_EQ(indexing[2], (json{{"mediaId", clip_.id.to_string()}, {"phase", "indexing"}, {"completed", 3}, {"total", 3}}));

    // Complete: answered from the checkpoint, without a worker.
    runtime::block_on(retire_index_worker());
    EXPECT_EQ(answer(index(clip_)), (json{{"cached", true}, {"complete", true}, {"segments", 3}, {"completed_windows", 3},
                                          {"total_windows", 3}, {"model", "google/embeddinggemma-2"}}));
    EXPECT_FALSE(me::runtime::resident(false));
    // `force` starts the profile again at window 0.
    const json rebuilt = answer(index(clip_, true));
    EXPECT_EQ(rebuilt["cached"], false);
    EXPECT_EQ(rebuilt["completed_windows"], 1);
}

// Playback holds the decoders while `during` runs, with an indexing call
// waiting for it; answers that call's answer once the hold is let go.
template <class F>
std::string while_playback_holds(IndexMedia& test, const types::MediaItem& item, F during) {
    mlt::RenderGates::process().add_foreground_hold();
    auto pending = std::async(std::launch::async, [&] { return test.index_for(item); });
    bool waiting = false;
    for (int i = 0; i < 3000 && !waiting; ++i) {
        auto shown = me::progress::snapshot(std::nullopt);
        waiting = shown && (*shown)["phase"] == "waiting-playback";
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting);
    during();
    mlt::RenderGates::process().remove_foreground_hold();
    return pending.get();
}

TEST_F(IndexMedia, PlaybackMakesTheCallWaitAndAFileChangedMeanwhileEndsIt) {
    ASSERT_EQ(answer(index(clip_))["completed_windows"], 1);
    // Playback ends: the call goes on with the next window.
    const json resumed = answer(while_playback_holds(*this, clip_, [] {}));
    EXPECT_EQ(resumed["completed_windows"], 2) << resumed;

    const auto old_key = utils::file_identity::file_key(clip_.file_path);
    ASSERT_TRUE(old_key);
    const std::string shown = while_playback_holds(*this, clip_, [&] {
        fs::last_write_time(clip_.file_path, fs::last_write_time(clip_.file_path) + std::chrono::seconds(5));
        // Seen while the call still waits, before the hold ends.
        for (int i = 0; i < 3000 && me::progress::snapshot(std::nullopt); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_TRUE(shown.starts_with("error:")) << shown;
    EXPECT_NE(shown.find("Local media search: Project or media changed while yielding"), std::string::npos) << shown;
    // The old file's checkpoint keeps its two windows; nothing was written
    // for the changed file.
    const auto kept = me::checkpoint::status(where_.checkpoints, *old_key);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->completed, 2);
    EXPECT_FALSE(stored());
}

TEST_F(IndexMedia, RefusesWebAddressesAndUnknownMedia) {
    auto remote = clip_;
    remote.id = utils::Uuid::v4();
    remote.file_path = "https://example.invalid/clip.mp4";
    set_media({clip_, remote});
    EXPECT_NE(index(remote).find("Import/download this media locally before indexing"), std::string::npos);
    auto unknown = clip_;
    unknown.id = utils::Uuid::v4();
    EXPECT_NE(index(unknown).find("\"code\":\"MediaNotFound\""), std::string::npos);
    EXPECT_FALSE(stored());
}

TEST_F(IndexMedia, StillsSoundAndSilentVideoAreOneKindOfWindowEach) {
    const struct {
        const char* name;
        const char* arguments;
        const char* modality;
    } cases[] = {
        {"still.png", "-f lavfi -i color=c=red:size=320x240 -frames:v 1", "image"},
        {"tone.wav", "-f lavfi -i sine=frequency=300:sample_rate=44100:duration=2", "audio"},
        {"silent.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264 -pix_fmt yuv420p", "video"},
    };
    std::vector<float> query(me::index::kDimensions, 0.0f);
    query[0] = 1;
    for (const auto& c : cases) {
        const auto item = made(c.name, c.arguments);
        ASSERT_FALSE(item.file_path.empty()) << c.name;
        set_media({item});
        const json done = answer(index(item));
        EXPECT_EQ(done["complete"], true) << c.name << done;
        EXPECT_EQ(done["total_windows"], 1) << c.name;
        EXPECT_EQ(done["segments"], 1) << c.name;
        auto key = utils::file_identity::file_key(item.file_path);
        ASSERT_TRUE(key);
        auto found = me::checkpoint::best_with_speech(where_.checkpoints, *key, query);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->segment.modality, c.modality) << c.name;
    }
}

TEST_F(IndexMedia, AForegroundOnlyCallEndsWhenItsWindowIsNotInFront) {
    auto other = state::app::testing::make_main_state("Other");
    sessions_->open("editor-2", other);
    ASSERT_TRUE(sessions_->set_foreground("editor-2"));
    auto mlt = app_.managed().get<mlt::MltRuntime>();
    auto call = index_media_semantic_owned(app_, sessions_->main()->shared_state(), mlt, clip_.id.to_string(),
                                           clip_.file_path, false, false, true);
    auto refused = runtime::block_on(std::move(call));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Internal error: Local media search: Project or media changed");
    // The page's own call for the same window goes on.
    EXPECT_EQ(answer(index(clip_))["completed_windows"], 1);
}

}  // namespace
}  // namespace tavik::commands::media_embeddings
