// Search by meaning: reciprocal-rank fusion and the reordering by a
// receipt as tables, and whole searches through the agent's tool runner
// against real checkpoints and the shipped embedding worker (with the
// model-library stand-ins) behind the test uv.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_media.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "media_embeddings/bootstrap.hpp"
#include "media_embeddings/checkpoint.hpp"
#include "media_embeddings/refinement_activity.hpp"
#include "media_embeddings/runtime.hpp"
#include "media_embeddings/search.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "utils/file_identity.hpp"

namespace tavik::media_embeddings::search {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace rt = media_embeddings::runtime;
namespace tools = commands::agent_tools;

const std::string kA = "0a6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e";
const std::string kB = "1b6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e";
const std::string kC = "2c6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e";
const std::string kD = "3d6f8e0e-57a8-4bd2-8d9e-3f1a2c4b5d6e";

json item(const std::string& id) { return {{"media_id", id}}; }
json keyword(std::vector<json> results) { return {{"results", std::move(results)}}; }

TEST(MediaEmbeddingsSearchFusion, ReciprocalRanksOfBothSides) {
    const auto all = [](const std::string&) { return true; };
    struct Case {
        const char* name;
        std::vector<json> semantic;
        json keyword;
        std::function<bool(const std::string&)> usable;
        // media id, score (in 1/k units as a double), match
        std::vector<std::tuple<std::string, double, const char*>> fused;
    };
    const Case cases[] = {
        {"first on both sides", {item(kA), item(kB)}, keyword({item(kA)}), all,
         {{kA, 2.0 / 61, "semantic-and-keyword"}, {kB, 1.0 / 62, nullptr}}},
        {"keyword only", {}, keyword({item(kC), item(kD)}), all,
         {{kC, 1.0 / 61, "legacy-keyword"}, {kD, 1.0 / 62, "legacy-keyword"}}},
        // A skipped element still takes its keyword position.
        {"skipped keeps its position", {}, keyword({item(kC), item(kD)}),
         [](const std::string& id) { return id != kC; }, {{kD, 1.0 / 62, "legacy-keyword"}}},
        {"ids that are not ids", {}, keyword({json{{"media_id", 7}}, item("not-a-uuid"), json("x"), item(kD)}), all,
         {{kD, 1.0 / 64, "legacy-keyword"}}},
        // Equal scores: semantic order first, then keyword order.
        {"ties", {item(kA), item(kB)}, keyword({item(kC), item(kD)}), all,
         {{kA, 1.0 / 61, nullptr}, {kC, 1.0 / 61, "legacy-keyword"}, {kB, 1.0 / 62, nullptr},
          {kD, 1.0 / 62, "legacy-keyword"}}},
        // A keyword result late in its list lifts a semantic one above another.
        {"keyword lifts", {item(kA), item(kB)}, keyword({item(kC), item(kB)}), all,
         {{kB, 1.0 / 62 + 1.0 / 62, "semantic-and-keyword"}, {kA, 1.0 / 61, nullptr}, {kC, 1.0 / 61, "legacy-keyword"}}},
        {"no keyword answer", {item(kA)}, json(), all, {{kA, 1.0 / 61, nullptr}}},
        // A keyword element repeated meets the entry it appended first.
        {"repeated keyword element", {}, keyword({item(kC), item(kC)}), all,
         {{kC, 1.0 / 61 + 1.0 / 62, "semantic-and-keyword"}}},
    };
    for (const auto& c : cases) {
        const auto fused = fuse(c.semantic, c.keyword, c.usable);
        ASSERT_EQ(fused.size(), c.fused.size()) << c.name;
        for (std::size_t i = 0; i < fused.size(); ++i) {
            const auto& [id, score, match] = c.fused[i];
            EXPECT_EQ(fused[i].item["media_id"], id) << c.name << " #" << i;
            EXPECT_DOUBLE_EQ(fused[i].score, score) << c.name << " #" << i;
            if (match == nullptr) {
                EXPECT_FALSE(fused[i].item.contains("match")) << c.name << " #" << i;
            } else {
                EXPECT_EQ(fused[i].item.value("match", ""), match) << c.name << " #" << i;
            }
        }
    }
}

TEST(MediaEmbeddingsSearchFusion, ReceiptsReorderOnlyTheirSlots) {
    auto score = [](std::uint64_t slot, double s) { return refinement_contract::Score{slot, s, 0, 0}; };
    struct Case {
        const char* name;
        std::vector<refinement_contract::Score> scores;
        std::vector<std::string> order;
        std::vector<std::optional<double>> rank_scores;
    };
    const Case cases[] = {
        {"slots 0 and 2", {score(0, 0.2), score(2, 0.9)}, {kC, kB, kA, kD}, {0.9, {}, 0.2, {}}},
        {"equal scores keep the lower slot first", {score(1, 0.5), score(2, 0.5)}, {kA, kB, kC, kD}, {{}, 0.5, 0.5, {}}},
        // Paired with a slot past the results, the score of slot 0 has no place.
        {"a slot past the results is skipped", {score(0, 0.1), score(7, 0.8)}, {kA, kB, kC, kD}, {{}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        json results = json::array({item(kA), item(kB), item(kC), item(kD)});
        apply_refinement(results, refinement_contract::Receipt{"", c.scores, 0, false, true});
        for (std::size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(results[i]["media_id"], c.order[i]) << c.name << " #" << i;
            if (c.rank_scores[i]) {
                EXPECT_EQ(results[i]["refinement"],
                          (json{{"evidence", "asr-pair"}, {"rank_score", *c.rank_scores[i]}, {"verified", false}}))
                    << c.name << " #" << i;
            } else {
                EXPECT_FALSE(results[i].contains("refinement")) << c.name << " #" << i;
            }
        }
    }
}

fs::path media_workers() {
    return fs::path(test::build_paths::test_data_dir).parent_path() / "support" / "media_workers";
}

tavik::runtime::Task<void> retire_worker() {
    auto& worker = rt::WORKER();
    auto guard = co_await worker.lock.lock(true);
    (void)rt::retire(worker.slot);
}

class SemanticSearch : public ::testing::Test {
protected:
    void SetUp() override {
        state::manage_project_sessions(app_.managed(), sessions_);
        auto where = commands::media_embeddings::locations(app_);
        ASSERT_TRUE(where);
        where_ = *where;
    }
    void TearDown() override { tavik::runtime::block_on(retire_worker()); }

    state::app::AppState& window() const { return sessions_->main()->state(); }
    // The shipped worker behind the test uv, prepared as a finished
    // preparation would leave it.
    void install_runtime() {
        const fs::path uv = bootstrap::executable(where_.runtime);
        fs::create_directories(uv.parent_path());
        fs::copy_file(media_workers() / "fake_uv", uv, fs::copy_options::overwrite_existing);
        fs::permissions(uv, fs::perms::owner_all);
        test::write_text(uv.parent_path() / "pythonpath", (media_workers() / "model_standins").string());
        // The model weights a preparation fetched, as the stand-ins look for them.
        fs::create_directories(where_.runtime / "weights" / "models--google--embeddinggemma-2" / "snapshots" /
                               std::string(rt::REVISION));
        test::write_text(where_.runtime / "ready.json",
                         json{{"ready", true}, {"revision", rt::REVISION}, {"worker_lock", rt::worker_lock_digest()},
                              {"profile", "media"}}
                             .dump());
        ASSERT_TRUE(rt::ready(where_.runtime));
    }
    std::vector<float> embedded(const std::string& text) {
        auto e = tavik::runtime::block_on(rt::embed_window(where_.runtime, json{{"query", text}}));
        EXPECT_TRUE(e) << e.error().display() << test::read_text(where_.runtime / "worker.log");
        return e ? e->vector : std::vector<float>(256, 0.0625f);
    }
    types::MediaItem media(const std::string& id, const char* name, std::uint32_t width, bool audio,
                           std::optional<std::string> description = std::nullopt) {
        types::MediaItem m;
        m.id = *utils::Uuid::parse(id);
        m.file_path = (dir_.path() / "media" / name).string();
        m.file_name = name;
        m.description = std::move(description);
        m.media_info.duration = 40;
        m.media_info.width = width;
        m.media_info.height = width == 0 ? 0 : 360;
        m.media_info.has_audio = audio;
        test::write_text(m.file_path, name);
        return m;
    }
    // A checkpoint of two windows; the first has `first` as its picture and
    // sound vector and, when given, a spoken window and its transcript.
    void index(const types::MediaItem& m, std::vector<float> first, std::optional<std::vector<float>> spoken = {},
               const std::string& words = "", bool whole = true) {
        const auto key = *utils::file_identity::file_key(m.file_path);
        const bool speech = spoken.has_value();
        ASSERT_TRUE(checkpoint::begin_profile(where_.checkpoints, key, false, false, speech, 40));
        std::vector<index::Segment> window0{{"video-audio", std::move(first), 0, 30}};
        std::optional<speech::Transcript> transcript;
        if (spoken) {
            window0.push_back({"speech", *spoken, 0, 30});
            transcript = speech::Transcript{words, "en", 3.0, false, std::string(speech::SPEECH_CONTRACT)};
        }
        auto a = checkpoint::append_window(where_.checkpoints, key, 0, window0, speech, transcript);
        ASSERT_TRUE(a) << a.error().display();
        if (!whole) return;
        std::vector<float> other(256, 0.0f);
        other[17] = 1.0f;
        auto b = checkpoint::append_window(where_.checkpoints, key, 1, {{"video-audio", other, 30, 40}}, speech,
                                           std::nullopt);
        ASSERT_TRUE(b) << b.error().display();
    }
    void set_media(std::vector<types::MediaItem> items) {
        tavik::runtime::block_on([](state::app::AppState& s, std::vector<types::MediaItem> list) -> tavik::runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items = std::move(list);
        }(window(), std::move(items)));
    }
    tools::executor_media::ToolResult search(json args, std::optional<std::string> call = std::nullopt) {
        return tavik::runtime::block_on(tools::executor_media::run_search_media(
            app_, sessions_->main()->shared_state(), args, tools::ToolCtx{std::move(call)}));
    }
    json answer(const std::string& query) {
        auto result = search({{"query", query}, {"limit", 3}});
        EXPECT_FALSE(result.is_error) << result.text;
        return json::parse(result.text, nullptr, false);
    }

    test::ScratchDir dir_{"semantic-search"};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
    commands::media_embeddings::Locations where_;
};

TEST_F(SemanticSearch, RanksByMeaningFusesKeywordsAndAsksForRefinement) {
    install_runtime();
    const std::string query = "dog barking near gate";
    const auto dog = media(kA, "dog.mp4", 640, true);
    const auto cat = media(kB, "cat.mp4", 640, true, std::string(310, 'c'));
    const auto photo = media(kC, "dog-photo.png", 640, false);
    auto removed = media(kD, "dog-removed.mp4", 640, true);
    removed.folder_id = utils::Uuid();  // taken out of the media bin
    index(dog, embedded("grass"), embedded(query), "the dog is barking near the gate");
    index(cat, embedded("a cat sleeps on the sofa"));
    index(removed, embedded(query));
    set_media({dog, cat, photo, removed});

    const std::uint64_t epoch = refinement_activity::EPOCH().load();
    const json a = answer("  " + query + "\n");
    EXPECT_EQ(refinement_activity::EPOCH().load(), epoch + 1);
    EXPECT_EQ(refinement_activity::QUERIES().load(), 0u);
    EXPECT_EQ(a["retrieval"], "local-semantic");
    EXPECT_EQ(a["indexed_media"], 2);
    EXPECT_EQ(a["total_media"], 3);
    EXPECT_EQ(a["partial_indexed_media"], 0);
    ASSERT_EQ(a["count"], 3) << a.dump();
    EXPECT_EQ(a["total_matches"], 3);
    EXPECT_EQ(a["omitted"], 0);
    const json& r = a["results"];
    // The spoken window matches the query best, and the file name's keyword
    // match adds its own rank; the keyword-only photo ties with the second
    // semantic result and follows it.
    EXPECT_EQ(r[0]["media_id"], kA);
    EXPECT_EQ(r[0]["match"], "semantic-and-keyword");
    EXPECT_EQ(r[0]["modality"], "speech");
    EXPECT_EQ(r[0]["source_in"], 0.0);
    EXPECT_EQ(r[0]["source_out"], 30.0);
    EXPECT_NEAR(r[0]["score"].get<double>(), 1.0, 1e-5);
    EXPECT_EQ(r[0]["generated_transcript"], (json{{"language", "en"}, {"origin", "local-asr"},
                                                  {"text", "the dog is barking near the gate"}, {"truncated", false},
                                                  {"verified", false}}));
    EXPECT_EQ(r[0]["index_complete"], true);
    EXPECT_EQ(r[0]["indexed_windows"], 2);
    EXPECT_EQ(r[0]["total_windows"], 2);
    EXPECT_EQ(r[0]["candidate_windows"].size(), 2u);
    EXPECT_EQ(r[1]["media_id"], kB);
    EXPECT_FALSE(r[1].contains("match"));
    EXPECT_FALSE(r[1].contains("generated_transcript"));
    EXPECT_EQ(r[1]["description"].get<std::string>().size(), 300u);
    EXPECT_EQ(r[2]["media_id"], kC);
    EXPECT_EQ(r[2]["match"], "legacy-keyword");
    // The dog's window has a transcript, so a valid request was built; no
    // reranker is prepared in this build.
    EXPECT_EQ(a["refinement"], (json{{"phase", "not-prepared"}}));
    EXPECT_NE(a["note"].get<std::string>().find("Similarity ranks candidates"), std::string::npos);

    // Asking for a photo keeps only the still, from the keyword side.
    const json photos = answer("dog photo");
    ASSERT_EQ(photos["count"], 1) << photos.dump();
    EXPECT_EQ(photos["results"][0]["media_id"], kC);
    EXPECT_EQ(photos["refinement"], (json{{"phase", "not-applicable"}}));
    EXPECT_EQ(photos["total_matches"], 1);
}

TEST_F(SemanticSearch, KeepsTenOfManyMatches) {
    install_runtime();
    std::vector<types::MediaItem> items;
    for (int i = 0; i < 15; ++i) {
        const std::string id = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + i);
        items.push_back(media(id, ("clip" + std::to_string(i) + ".mp4").c_str(), 640, true));
        std::vector<float> v(256, 0.0f);
        v[static_cast<std::size_t>(i)] = 1.0f;
        // One index holds only its first window so far.
        index(items.back(), v, std::nullopt, "", i != 4);
    }
    for (int i = 0; i < 10; ++i) {
        const std::string id = "00000000-0000-4000-8000-0000000000" + std::to_string(50 + i);
        items.push_back(media(id, ("dog" + std::to_string(i) + ".png").c_str(), 640, false));
    }
    set_media(items);
    const json a = answer("dog");
    EXPECT_EQ(a["count"], 10);
    EXPECT_EQ(a["results"].size(), 10u);
    EXPECT_EQ(a["total_matches"], 25);
    EXPECT_EQ(a["omitted"], 15);
    EXPECT_EQ(a["indexed_media"], 15);
    EXPECT_EQ(a["total_media"], 25);
    EXPECT_EQ(a["partial_indexed_media"], 1);
    // No result has a transcript: nothing to refine.
    EXPECT_EQ(a["refinement"], (json{{"phase", "not-applicable"}}));
}

TEST_F(SemanticSearch, KeywordsAloneWithoutARuntimeOrAnIndex) {
    const auto dog = media(kA, "dog.mp4", 640, true);
    const auto other = media(kB, "bird.mp4", 640, true, std::string("a dog runs"));
    set_media({dog, other});
    // Nothing indexed: the keyword answer says so.
    json a = answer("dog");
    EXPECT_EQ(a["retrieval"], "legacy-keyword");
    EXPECT_EQ(a["indexed_media"], 0);
    EXPECT_EQ(a["total_media"], 2);
    EXPECT_EQ(a["count"], 2);
    EXPECT_EQ(a["results"][0]["media_id"], kA);
    EXPECT_EQ(a["note"],
              "Local semantic search is not indexed yet. Analyze media in the Media Bin. Legacy description matches only.");
    // Indexed, but the runtime is not installed: still keywords alone.
    std::vector<float> v(256, 0.0f);
    v[3] = 1.0f;
    index(dog, v);
    a = answer("dog");
    EXPECT_EQ(a["retrieval"], "legacy-keyword");
    EXPECT_EQ(a["indexed_media"], 1);
    // An offline item is not counted as indexed.
    auto offline = dog;
    offline.is_offline = true;
    set_media({offline, other});
    EXPECT_EQ(answer("dog")["indexed_media"], 0);
    EXPECT_EQ(refinement_activity::QUERIES().load(), 0u);

    // A second window searches its own project's media.
    auto second = sessions_->open("editor-2", state::app::testing::make_main_state("Second"));
    const auto own = media(kC, "dog-second.mp4", 640, true);
    tavik::runtime::block_on([](state::app::AppState& s, types::MediaItem m) -> tavik::runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->media_items = {std::move(m)};
    }(second->state(), own));
    auto there = tavik::runtime::block_on(tools::executor_media::run_search_media(
        app_, second->shared_state(), json{{"query", "dog"}}, tools::ToolCtx{}));
    ASSERT_FALSE(there.is_error) << there.text;
    const json b = json::parse(there.text);
    EXPECT_EQ(b["total_media"], 1);
    ASSERT_EQ(b["count"], 1);
    EXPECT_EQ(b["results"][0]["media_id"], kC);
}

TEST_F(SemanticSearch, RefusedQueriesAndArguments) {
    struct Case {
        json args;
        std::optional<std::string> call;
        std::string error;
    };
    tools::cancel_tool_call("call-stopped");
    const std::uint64_t epoch = refinement_activity::EPOCH().load();
    const Case cases[] = {
        {json{{"query", " \t\u3000"}}, std::nullopt, "Internal error: Local media search: Search query is empty"},
        {json{{"query", "a"}}, std::nullopt, "Agent tool rejected: search_media: query too short"},
        {json{{"text", "dog"}}, std::nullopt, "invalid args for search_media: missing field `query`"},
        {json{{"query", 5}}, std::nullopt, "invalid args for search_media: invalid type: integer `5`, expected a string"},
        {json{{"query", "dog"}}, "call-stopped", "Agent tool rejected: cancelled by user"},
    };
    for (const auto& c : cases) {
        const auto result = search(c.args, c.call);
        EXPECT_TRUE(result.is_error) << c.args.dump();
        EXPECT_EQ(result.text, c.error) << c.args.dump();
    }
    // The cancelled call stopped before counting as a search.
    EXPECT_EQ(refinement_activity::EPOCH().load(), epoch + 2);
    EXPECT_EQ(refinement_activity::QUERIES().load(), 0u);
    tools::forget_tool_call("call-stopped");
    EXPECT_FALSE(search({{"query", "dog"}}, "call-stopped").is_error);
}

}  // namespace
}  // namespace tavik::media_embeddings::search
