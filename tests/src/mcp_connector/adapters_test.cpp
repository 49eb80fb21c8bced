// The generation card's vocabulary translated for Magnific, Runway and
// Kling, against a scripted MCP stand-in on 127.0.0.1 that answers each
// provider tool as the test says and keeps what it was asked.
#include "mcp_connector/adapters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "mcp_connector/adapter_providers.hpp"
#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/kling_upload.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/raw_http_peer.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;
using test::HttpReply;
using test::HttpRequest;

HttpReply adapter_json_reply(const json& body) {
    HttpReply reply;
    reply.body = body.dump();
    reply.content_type = "application/json";
    return reply;
}

// A provider tool's reply: text, optional structured content, error flag.
struct Scripted {
    std::string text;
    std::optional<json> structured;
    bool is_error = false;
};

class GenerationAdapters : public ::testing::Test {
protected:
    void SetUp() override {
        ConnectorSettings settings;
        for (const std::size_t i : {1u, 2u, 3u}) settings.endpoints[i] = mcp_.url("/mcp");
        set_connector_settings(settings);
        for (const auto id : {ConnectorId::magnific, ConnectorId::runway, ConnectorId::kling}) {
            forget(id);
            IdentifiedAccount identified;
            identified.credential = {.client_id = "cid", .token_endpoint = mcp_.url("/token"), .resource = mcp_.url("/mcp"),
                                     .access_token = "token", .refresh_token = std::nullopt, .expires_at = std::nullopt,
                                     .account = "a@example.com"};
            ASSERT_TRUE(runtime::block_on(store::sign_in(id, identified, std::nullopt)));
        }
        mcp_.route("POST", "/mcp", [this](const HttpRequest& request) {
            const json message = json::parse(request.body);
            if (!message.contains("id")) return HttpReply{.status = 202, .body = ""};
            const auto result = [&](json value) {
                return adapter_json_reply({{"id", message["id"]}, {"jsonrpc", "2.0"}, {"result", std::move(value)}});
            };
            if (message["method"] == "initialize") {
                HttpReply reply = result({{"protocolVersion", "2025-06-18"}});
                reply.headers = {{"mcp-session-id", "s-1"}};
                return reply;
            }
            std::scoped_lock guard(lock_);
            if (message["method"] == "tools/list") return result({{"tools", listed_tools_}});
            const std::string name = message["params"]["name"];
            calls_.emplace_back(name, message["params"].value("arguments", json::object()));
            const auto scripted = replies_.find(name);
            if (scripted == replies_.end()) return result({{"content", json::array()}, {"isError", true}});
            json value = {{"content", json::array({{{"type", "text"}, {"text", scripted->second.text}}})},
                          {"isError", scripted->second.is_error}};
            if (scripted->second.structured) value["structuredContent"] = *scripted->second.structured;
            return result(std::move(value));
        });
    }
    void TearDown() override {
        for (const auto id : {ConnectorId::magnific, ConnectorId::runway, ConnectorId::kling}) forget(id);
        set_connector_settings(std::nullopt);
    }

    void script(std::string tool, Scripted reply) {
        std::scoped_lock guard(lock_);
        replies_[std::move(tool)] = std::move(reply);
    }
    std::vector<std::pair<std::string, json>> calls() {
        std::scoped_lock guard(lock_);
        return calls_;
    }
    std::expected<ToolReply, std::string> adapted(ConnectorId connector, std::string tool, json arguments) {
        const AccountScope unscoped;
        return runtime::block_on(adapters::call(unscoped, connector, std::move(tool), std::move(arguments)));
    }

    test::ScratchDir scratch_{"generation-adapters"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", scratch_.path().string()};
    test::LoopbackHttpServer mcp_;
    std::mutex lock_;
    std::map<std::string, Scripted> replies_;
    json listed_tools_ = json::array();
    std::vector<std::pair<std::string, json>> calls_;
};

TEST(GenerationAdapterFrame, OnlyTheCardVocabularyOfThreeConnectorsIsAdapted) {
    EXPECT_TRUE(adapters::handles(ConnectorId::runway, "generate_image"));
    EXPECT_TRUE(adapters::handles(ConnectorId::magnific, "job_status"));
    EXPECT_TRUE(adapters::handles(ConnectorId::kling, "media_import_url"));
    EXPECT_FALSE(adapters::handles(ConnectorId::runway, "media_import_url"));
    EXPECT_FALSE(adapters::handles(ConnectorId::higgsfield, "generate_image"));
    EXPECT_FALSE(adapters::handles(ConnectorId::dreamina, "models_explore"));
    EXPECT_FALSE(adapters::handles(ConnectorId::kling, "who_am_i"));
    EXPECT_EQ(adapters::ok(json{{"b", 1}, {"a", 12.0}}).text, R"({"a":12.0,"b":1})");
    const ToolReply refusal = adapters::refused("no");
    EXPECT_TRUE(refusal.is_error);
    EXPECT_EQ(refusal.structured, (json{{"error", "no"}}));
}

TEST_F(GenerationAdapters, QuotesAreMagnificsAloneAndGetCostMustBeTrueItself) {
    auto refused = adapted(ConnectorId::runway, "generate_image", {{"params", {{"get_cost", true}, {"model", "gen4"}}}});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_TRUE(refused->is_error);
    EXPECT_EQ(refused->text, "Runway does not price a request before it runs");
    EXPECT_TRUE(calls().empty());

    // The text "true" is no price request: the generation starts.
    script("generate_image", {"started", json{{"task", {{"id", "task-1"}}}}});
    auto started = adapted(ConnectorId::runway, "generate_image", {{"params", {{"get_cost", "true"}, {"model", "gen4"}}}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->text, R"({"results":[{"id":"task-1"}]})");
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].second["rationale"], adapters::kRunRationale);
    EXPECT_EQ(calls()[0].second["count"], 1);

    const struct {
        const char* name;
        Scripted reply;
        json arguments;
        const char* text;
        bool refused;
    } quotes[] = {
        {"exact", {"", json{{"credits", 12}, {"certainty", "exact"}}}, {{"params", {{"get_cost", true}}}},
         R"({"cost":{"credits":12.0}})", false},
        {"an estimate", {"", json{{"credits", 3.5}, {"certainty", "estimate"}, {"reason", "depends"}}},
         {{"get_cost", true}, {"model", "m"}},
         R"({"adjustments":{"estimate":{"reason":"depends","used":"estimate"}},"cost":{"credits":3.5}})", false},
        {"no credits", {"", json{{"reason", "model unknown"}}}, {{"get_cost", true}}, "model unknown", true},
        {"an error reply", {"Failed\nmore", std::nullopt, true}, {{"get_cost", true}}, "Failed", true},
    };
    for (const auto& q : quotes) {
        script("simulate_cost", q.reply);
        auto quoted = adapted(ConnectorId::magnific, "generate_video", q.arguments);
        ASSERT_TRUE(quoted) << q.name << ": " << quoted.error();
        EXPECT_EQ(quoted->text, q.text) << q.name;
        EXPECT_EQ(quoted->is_error, q.refused) << q.name;
    }
    const json priced = calls().back().second;
    EXPECT_EQ(priced["tool"], "video_generate");
    EXPECT_EQ(priced["arguments"], (json{{"count", 1}, {"prompt", ""}, {"slug", ""}}));
}

TEST_F(GenerationAdapters, SubmitReadsTheJobIdWhereverTheProviderPutsIt) {
    const struct {
        const char* name;
        Scripted reply;
        const char* text;
    } cases[] = {
        {"a nested number", {"", json{{"data", {{"task_id", 42}}}}}, R"({"results":[{"id":"42"}]})"},
        {"identifiers only", {"", json{{"identifiers", {"c-1", "c-2"}}}}, R"({"results":[{"id":"c-1"}]})"},
        {"json in the text", {"Created: {\"creationIdentifier\":\"c-9\"}"}, R"({"results":[{"id":"c-9"}]})"},
        {"no job", {"Queued nicely\nsecond line", json{{"ok", true}}},
         "Magnific accepted the request but named no job: Queued nicely"},
        {"an error reply", {"Prompt refused\nwhy", std::nullopt, true}, "Prompt refused"},
    };
    for (const auto& c : cases) {
        script("images_generate", c.reply);
        auto submitted = adapted(ConnectorId::magnific, "generate_image", {{"prompt", "a cat"}, {"model", "mystic"}});
        ASSERT_TRUE(submitted) << c.name << ": " << submitted.error();
        EXPECT_EQ(submitted->text, c.text) << c.name;
    }
    EXPECT_EQ(calls().back().second, (json{{"count", 1}, {"mode", "mystic"}, {"prompt", "a cat"}}));
}

TEST_F(GenerationAdapters, StatusWordsUrlsAndErrorsAreReadByTheirKeyLists) {
    auto missing = adapted(ConnectorId::kling, "job_status", {{"jobId", 7}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "job_status needs jobId");
    EXPECT_TRUE(calls().empty());

    const struct {
        const char* name;
        Scripted reply;
        json generation;
    } cases[] = {
        {"a sentence and a URL in the text", {"Task t-1 SUCCEEDED.\nSee https://cdn.test/v.mp4 now"},
         {{"status", "succeeded"}, {"results", {{"rawUrl", "https://cdn.test/v.mp4"}}}, {"error", nullptr}}},
        {"a download URL that is not https falls back to the text",
         {"at (https://cdn.test/x.png)", json{{"status", "done"}, {"downloadUrl", "ftp://x"}, {"url", "https://no"}}},
         {{"status", "succeeded"}, {"results", {{"rawUrl", "https://cdn.test/x.png"}}}, {"error", nullptr}}},
        {"a failure without an error key keeps the provider's word", {"", json{{"taskStatus", "FAILED_SAFETY"}}},
         {{"status", "running"}, {"results", {{"rawUrl", nullptr}}}, {"error", nullptr}}},
        {"a failure with a reason", {"", json{{"state", "Failed"}, {"failReason", "nsfw"}}},
         {{"status", "failed"}, {"results", {{"rawUrl", nullptr}}}, {"error", "nsfw"}}},
        {"a failure word alone", {"", json{{"state", "ERROR"}}},
         {{"status", "failed"}, {"results", {{"rawUrl", nullptr}}}, {"error", "ERROR"}}},
        {"json after a line break", {"Status:\n{\"status\":\"canceled\"} (by user)"},
         {{"status", "cancelled"}, {"results", {{"rawUrl", nullptr}}}, {"error", nullptr}}},
    };
    for (const auto& c : cases) {
        script("query_tasks", c.reply);
        auto status = adapted(ConnectorId::kling, "job_status", {{"jobId", "g-1"}});
        ASSERT_TRUE(status) << c.name << ": " << status.error();
        EXPECT_EQ(status->structured, (json{{"generation", c.generation}, {"poll_after_seconds", 5}})) << c.name;
    }
    EXPECT_EQ(calls().back().second, (json{{"generationId", "g-1"}}));
}

TEST_F(GenerationAdapters, ModelListsOfEachProvider) {
    script("images_models_list", {"Models:\n"
                                  "  - slug: mystic\n"
                                  "    name: \"Mystic\"\n"
                                  "    aspectRatios[2]: \"1:1\", 16:9,, \n"
                                  "    resolutions[2]: 1k, 2k\n"
                                  "    durations[2]: 5, 10\n"
                                  "      deeper: ignored\n"
                                  "  - slug: hidden\n"
                                  "    private: true\n"
                                  "    aspectRatios[1]: 1:1\n"
                                  "  - slug: bare\n"
                                  "    aspectRatios[1]: 4:3\n"
                                  "  - name: no slug\n"
                                  "    aspectRatios[1]: 4:3\n"});
    auto magnific = adapted(ConnectorId::magnific, "models_explore", {{"type", "image"}});
    ASSERT_TRUE(magnific) << magnific.error();
    const json items = magnific->structured->at("items");
    ASSERT_EQ(items.size(), 2u) << items.dump();
    EXPECT_EQ(items[0]["name"], "Mystic");
    EXPECT_EQ(items[0]["aspect_ratios"], (json{"1:1", "16:9"}));
    EXPECT_EQ(items[0]["parameters"],
              (json{{{"default", "1k"}, {"name", "resolution"}, {"options", {"1k", "2k"}}},
                    {{"default", 5}, {"name", "duration"}, {"options", {5, 10}}}}));
    EXPECT_EQ(items[1]["name"], "bare");
    EXPECT_EQ(items[1]["parameters"], json::array());
    EXPECT_EQ(magnific->structured->at("has_more"), false);

    script("whoami", {"", json{{"availableImageModels", {"gen4_image", "unlisted", 3}}}});
    {
        std::scoped_lock guard(lock_);
        listed_tools_ = json::array(
            {{{"name", "generate_image"},
              {"description", "Makes images.\nASPECT RATIOS:\n- `gen4_image`: 1920:1080, 1080:1920.\n\n"
                              "IMAGE SIZE (resolution):\n- gen4_image: 720p, 1080p (default), 2K, 4K (default)\n\n"
                              "- `gen4_image` = Gen-4 Image\n"},
              {"inputSchema", json::object()}}});
    }
    auto runway = adapted(ConnectorId::runway, "models_explore", json::object());
    ASSERT_TRUE(runway) << runway.error();
    const json rows = runway->structured->at("items");
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["name"], "Gen-4 Image");
    EXPECT_EQ(rows[0]["aspect_ratios"], (json{"1920:1080", "1080:1920"}));
    EXPECT_EQ(rows[0]["parameters"], (json{{{"default", "4K"}, {"name", "resolution"}, {"options", {"2K", "4K"}}}}));
    EXPECT_EQ(rows[0]["quote_mode"], "post_submit");

    // Without the generation tool's description no Runway model has ratios.
    {
        std::scoped_lock guard(lock_);
        listed_tools_ = json::array();
    }
    forget(ConnectorId::runway);
    auto bare = adapted(ConnectorId::runway, "models_explore", json::object());
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->structured->at("items"), json::array());
}

TEST(KlingAdapter, RequestsKeepTheCardsKeyOrderAndTranslateTwoNames) {
    const json card = {{"model", "kling-v2"},     {"prompt", "a dog"},   {"aspect_ratio", "16:9"},
                       {"resolution", "1k"},      {"generate_audio", true}, {"duration", 5},
                       {"get_cost", false},       {"client_context", {{"x", 1}}}, {"medias", json::array()},
                       {"cfg", 5.0},              {"none", nullptr}};
    const auto names = [](const json& request) {
        std::vector<std::string> out;
        for (const auto& a : request["arguments"]) out.push_back(a["name"].get<std::string>() + "=" + a["value"].get<std::string>());
        return out;
    };
    EXPECT_EQ(names(adapters::kling_request(false, card)),
              (std::vector<std::string>{"prompt=a dog", "aspect_ratio=16:9", "cfg=5.0", "duration=5", "enable_audio=true",
                                        "img_resolution=1k"}));
    EXPECT_EQ(names(adapters::kling_request(true, card)).back(), "resolution=1k");
    const json bare = adapters::kling_request(true, json{{"aspect_ratio", 1}});
    EXPECT_EQ(names(bare), (std::vector<std::string>{"prompt="}));
    EXPECT_EQ(bare["model"], "");
    EXPECT_EQ(bare["rationale"], adapters::kRunRationale);
}

TEST(KlingAdapter, RowsLabelsAndReferenceSlots) {
    EXPECT_EQ(adapters::kling_display("kling-pro-master", true), "Kling Video Pro Master");
    EXPECT_EQ(adapters::kling_display("Kling Pro Master", true), "Kling Video Pro Master");
    EXPECT_EQ(adapters::kling_display("kling_image-v2_1", false), "Kling Image V2 1");

    const json catalog = {
        {"availableModels",
         {{"text_to_video",
           {{"models",
             {{{"model", "kling-pro-master"},
               {"alias", " , Kl\xC3\xAFng, Pro Master"},
               {"arguments",
                {{{"name", "aspect_ratio"}, {"allowedValues", {"16:9", "9:16"}}},
                 {{"name", "duration"}, {"allowedValues", {"5", "10"}}, {"default", "5"}},
                 {{"name", "enable_audio"}, {"allowedValues", {"true", "false"}}, {"default", "false"}},
                 {{"name", "prompt"}, {"allowedValues", json::array()}},
                 {{"name", "mode"}, {"default", "std"}}}}},
              {{"model", "no-arguments"}}}}}},
          {"image_to_video",
           {{{"model", "kling-pro-master"},
             {"inputs", {{{"name", "image"}}, {{"name", "tail_image"}}, {{"name", "image_1"}}, {{"name", "image_2"}}}},
             {"arguments", json::array()}}}},
          {"image_to_image",
           {{{"model", "kolors"},
             {"inputs", {{{"name", "image"}}, {{"name", "tail_image"}}, {{"name", "image_1"}}, {{"name", "image_2"}}}}}}},
          {"text_to_image", {{{"model", "kolors"}, {"alias", "Kolors"}, {"arguments", json::array()}}}}}}};
    const auto video = adapters::kling_rows(true, catalog);
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["name"], "Kling Video Pro Master");
    EXPECT_EQ(video[0]["aspect_ratios"], (json{"16:9", "9:16"}));
    EXPECT_EQ(video[0]["parameters"],
              (json{{{"default", 5}, {"name", "duration"}, {"options", {5, 10}}},
                    {{"default", false}, {"name", "generate_audio"}, {"options", {true, false}}, {"type", "boolean"}}}));
    EXPECT_EQ(video[0]["medias"],
              (json{{{"max", 2}, {"roles", {"start_image", "end_image", "image_references"}}, {"type", "image"}}}));
    EXPECT_EQ(video[0]["image_input_aspect_ratio"], true);
    const auto image = adapters::kling_rows(false, catalog);
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0]["name"], "Kolors");
    EXPECT_EQ(image[0]["medias"], (json{{{"max", 4}, {"roles", {"image_references"}}, {"type", "image"}}}));
    EXPECT_FALSE(image[0].contains("image_input_aspect_ratio"));
}

TEST(KlingAdapter, ReferencesAreRoutedIntoTheirSlots) {
    const json catalog = {
        {"available_models",
         {{"image_to_video",
           {{{"model", "v"},
             {"inputs", {{{"name", "image"}}, {{"name", "image_1"}}, {{"name", "image_2"}}, {{"name", "tailImage"}}}},
             {"arguments", {{{"name", "duration"}}}}},
            {{"model", "needs"}, {"inputs", {{{"name", "image"}, {"required", true}}, {{"name", "image_1"}}}}},
            {{"model", "capped"},
             {"inputs", {{{"name", "image"}}, {{"name", "image_1"}}}},
             {"combinedItemCap", {{"maxItems", 1}}}}}},
          {"image_to_image", {{{"model", "i"}, {"inputs", {{{"name", "tail_image"}}, {{"name", "a"}}, {{"name", "b"}}}}}}}}}};
    const auto ref = [](const char* role, const char* url = "https://cdn.test/r.png") {
        return json{{"value", url}, {"role", role}};
    };
    const auto route = [&](bool video, const char* model, json medias) {
        const json card = {{"model", model}, {"medias", std::move(medias)}};
        return adapters::kling_inputs::route_request(catalog, video, card, adapters::kling_request(video, json{{"model", model}, {"aspect_ratio", "16:9"}}));
    };
    const auto slots = [](const std::pair<std::string, json>& routed) {
        std::vector<std::string> out;
        for (const auto& input : routed.second["inputs"]) out.push_back(input["name"]);
        return out;
    };

    auto two = route(true, "v", {ref("image_references"), ref("image_references"), ref("end_image")});
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(two->first, "image_to_video");
    EXPECT_EQ(slots(*two), (std::vector<std::string>{"image_1", "image_2", "tailImage"}));
    EXPECT_EQ(two->second["arguments"].size(), 1u) << "the route declares no aspect ratio: only the prompt is left";
    EXPECT_EQ(two->second["inputs"][0], (json{{"inputType", "URL"}, {"name", "image_1"}, {"url", "https://cdn.test/r.png"}}));

    auto image = route(false, "i", {ref("start_image"), ref("image_references")});
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->first, "image_to_image");
    EXPECT_EQ(slots(*image), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(image->second["arguments"].size(), 2u) << "no arguments array: the aspect ratio stays";

    const struct {
        const char* name;
        bool video;
        const char* model;
        json medias;
        const char* error;
    } refusals[] = {
        {"no route", true, "nope", {ref("image")}, "Kling nope does not declare an image-input route"},
        {"http", true, "v", {ref("image", "http://cdn.test/r.png")}, "Kling reference needs a public HTTPS URL"},
        {"end image on an image", false, "i", {ref("end_image")},
         "Kling does not support this reference role on its image-input route"},
        {"a third reference", true, "v", {ref("image_references"), ref("image_references"), ref("image_references")},
         "Kling model has no remaining slot for this image"},
        {"required slot", true, "needs", {ref("image_references")}, "Kling requires input \"image\""},
        {"the cap", true, "capped", {ref("image"), ref("image")}, "Kling accepts at most 1 combined inputs"},
    };
    for (const auto& r : refusals) {
        auto refused = route(r.video, r.model, r.medias);
        ASSERT_FALSE(refused) << r.name;
        EXPECT_EQ(refused.error(), r.error) << r.name;
    }

    EXPECT_EQ(adapters::kling_inputs::uploaded_url({{"status", 200}, {"result", 1}, {"data", {{"url", "https://k.test/i"}}}}),
              "https://k.test/i");
    EXPECT_EQ(adapters::kling_inputs::uploaded_url({{"status", 200.0}, {"result", 1}, {"data", {{"url", "https://k"}}}}).error(),
              "Kling did not accept the reference upload");
    EXPECT_EQ(adapters::kling_inputs::uploaded_url({{"status", 200}, {"result", 1}, {"data", {{"url", "http://k.test/i"}}}}).error(),
              "Kling upload returned no public image URL");
}

TEST(KlingUpload, TheTicketGoesBeforeTheFileAndTheReplyNamesTheHostedUrl) {
    test::ScratchDir scratch{"kling-upload"};
    const auto file = scratch.path() / "abc.png";
    std::ofstream(file, std::ios::binary) << "PNGBYTES";
    test::RawHttpPeer peer(test::RawHttpPeer::Mode::Capture, 200,
                           R"({"status":200,"result":1,"data":{"url":"https://kling.test/abc.png"}})");
    auto posted = adapters::kling_upload::post_reference(peer.base_url() + "/upload", "ticket-1", file.string(),
                                                         "abc.png", "image/png", 8);
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(*posted, "https://kling.test/abc.png");
    auto parts = test::parse_multipart(peer.header("Content-Type"), peer.body());
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "ticket");
    EXPECT_EQ((*parts)[0].content, "ticket-1");
    EXPECT_EQ((*parts)[1].name, "file");
    EXPECT_EQ((*parts)[1].filename, "abc.png");
    EXPECT_EQ((*parts)[1].content_type, "image/png");
    EXPECT_EQ((*parts)[1].content, "PNGBYTES");
    EXPECT_EQ(peer.header("Authorization"), "") << "no credentials of ours go to Kling's storage";

    test::LoopbackHttpServer upload;
    upload.route("POST", "/upload", [](const HttpRequest&) {
        HttpReply reply;
        reply.status = 403;
        return reply;
    });
    EXPECT_EQ(adapters::kling_upload::post_reference(upload.url("/upload"), "t", file.string(), "abc.png", "image/png", 8).error(),
              "Kling upload refused: HTTP 403");

    const AccountScope unscoped;
    const auto import = [&](json arguments) {
        return runtime::block_on(adapters::kling_upload::import(unscoped, std::move(arguments)));
    };
    EXPECT_EQ(import({{"url", "http://x.test/a.png"}, {"type", "image"}}).error(),
              "Kling reference import needs a public HTTPS download URL");
    EXPECT_EQ(import({{"url", "https://x.test/a.png"}, {"type", "video"}}).error(),
              "Kling reference import requires an image");
}

}  // namespace
}  // namespace tavik::mcp_connector
