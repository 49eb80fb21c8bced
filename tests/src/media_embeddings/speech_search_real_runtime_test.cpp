// A spoken phrase found by meaning end to end: espeak-ng says two sentences
// thirty seconds apart, the page's command indexes the file through the
// real MLT runtime and the shipped worker with its speech sidecar (Whisper
// and Silero stood in for by PocketSphinx and a loudness detector, the
// pinned files laid down as zero bytes of their pinned sizes), and the
// agent's search for each sentence lands on the window that speaks it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_media.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "commands/media_embeddings/commands.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "ipc/dispatch.hpp"
#include "media_embeddings/shipped.hpp"
#include "media_embeddings/speech.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/media_embeddings/prepared_runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/file_text.hpp"
#include "support/probed_media.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/media.hpp"
#include "types/project.hpp"

namespace tavik::commands::media_embeddings {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace me = tavik::media_embeddings;

using me::testing::media_workers_dir;

class SpeechSearch : public ::testing::Test {
protected:
    void SetUp() override {
        me::testing::assume_ample_memory();
        ASSERT_TRUE(register_media_embeddings_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        auto where = locations(app_);
        ASSERT_TRUE(where);
        where_ = *where;
        // A prepared embedding runtime; the speech stand-ins and the hook
        // that pins zero-filled files come first on the worker's path.
        me::testing::install_prepared_runtime(where_.runtime, (media_workers_dir() / "model_standins").string() + ":" +
                                                                  (media_workers_dir() / "speech_pins").string());
        // The pinned speech files as a finished download would leave them,
        // but without a receipt: only the preparation start writes it.
        const json manifest = json::parse(me::shipped::worker_speech_manifest());
        const fs::path speech = where_.runtime / "weights" / "speech";
        fs::create_directories(speech / "whisper");
        for (const auto& [name, expected] : manifest["files"].items()) {
            zero_file(speech / "whisper" / name, expected["bytes"].get<std::uintmax_t>());
        }
        zero_file(speech / "silero-vad.jit", manifest["vad"]["bytes"].get<std::uintmax_t>());

        const fs::path morning = dir_.path() / "morning.wav";
        const fs::path music = dir_.path() / "music.wav";
        ASSERT_TRUE(test::shell_output("espeak-ng -v en-us -s 150 -w " + test::shell_quote(morning.string()) +
                                       " 'good morning everyone'"));
        ASSERT_TRUE(test::shell_output("espeak-ng -v en-us -s 150 -w " + test::shell_quote(music.string()) +
                                       " 'the music is too loud'"));
        // Forty seconds: one sentence at 5 s in the first window, the other
        // at 35 s in the second.
        const fs::path both = dir_.path() / "spoken.wav";
        ASSERT_TRUE(test::shell_output(
            "ffmpeg -v error -i " + test::shell_quote(morning.string()) + " -i " + test::shell_quote(music.string()) +
            " -filter_complex '[0:a]adelay=5000,apad[x];[1:a]adelay=35000,apad[y];[x][y]amix=inputs=2:normalize=0'"
            " -t 40 -ar 48000 -ac 1 " +
            test::shell_quote(both.string())));
        auto probed = test::probe_media_item(both);
        ASSERT_TRUE(probed);
        spoken_ = *probed;
        set_media({spoken_});
    }
    void TearDown() override {
        runtime::block_on(me::testing::retire_embedding_worker());
        me::resources::replace_probe({});
    }

    static void zero_file(const fs::path& file, std::uintmax_t bytes) {
        test::write_text(file, "");
        fs::resize_file(file, bytes);
    }
    void set_media(std::vector<types::MediaItem> items) {
        runtime::block_on([](state::app::AppState& s, std::vector<types::MediaItem> list) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items = std::move(list);
        }(sessions_->main()->state(), std::move(items)));
    }
    json index(bool prepare) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
            "index_media_semantic",
            json{{"mediaId", spoken_.id.to_string()}, {"path", spoken_.file_path}, {"force", false}, {"prepare", prepare}},
            "main", &app_, recorder)));
        const std::string shown = ipc::testing::show(recorder.wait());
        EXPECT_TRUE(shown.starts_with("json:")) << shown << "\n" << test::read_text(where_.runtime / "worker.log");
        return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json{{"complete", true}};
    }
    json search(const std::string& query) {
        auto result = runtime::block_on(agent_tools::executor_media::run_search_media(
            app_, sessions_->main()->shared_state(), json{{"query", query}, {"limit", 3}}, agent_tools::ToolCtx{}));
        EXPECT_FALSE(result.is_error) << result.text;
        return json::parse(result.text, nullptr, false);
    }

    test::ScratchDir dir_{"speech-search"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    Locations where_;
    types::MediaItem spoken_;
};

TEST_F(SpeechSearch, EachSpokenSentenceFindsItsWindow) {
    EXPECT_FALSE(me::speech::ready(where_.runtime));
    // The page's Analyze media: the first call prepares speech, then the
    // calls go on until the item is complete.
    json answer = index(true);
    EXPECT_TRUE(me::speech::ready(where_.runtime)) << test::read_text(where_.runtime / "worker.log");
    for (int i = 0; i < 6 && answer["complete"] != true; ++i) answer = index(false);
    ASSERT_EQ(answer["complete"], true) << answer;
    EXPECT_EQ(answer["total_windows"], 2);

    const struct {
        const char* phrase;
        double source_in;
    } cases[] = {
        {"good morning everyone", 0.0},
        {"the music is too loud", 30.0},
    };
    for (const auto& c : cases) {
        const json found = search(c.phrase);
        ASSERT_EQ(found["retrieval"], "local-semantic") << c.phrase << found.dump();
        ASSERT_GE(found["count"], 1) << c.phrase;
        const json& best = found["results"][0];
        EXPECT_EQ(best["media_id"], spoken_.id.to_string()) << c.phrase;
        EXPECT_EQ(best["modality"], "speech") << c.phrase << best.dump();
        EXPECT_EQ(best["source_in"], c.source_in) << c.phrase << best.dump();
        ASSERT_TRUE(best.contains("generated_transcript")) << c.phrase << best.dump();
        EXPECT_EQ(best["generated_transcript"]["origin"], "local-asr");
        EXPECT_EQ(best["generated_transcript"]["language"], "en");
        // The window's transcript, as far as the decoder heard it, shares
        // the sentence's last word.
        const std::string text = best["generated_transcript"]["text"];
        const std::string phrase = c.phrase;
        EXPECT_NE(text.find(phrase.substr(phrase.rfind(' ') + 1)), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace tavik::commands::media_embeddings
