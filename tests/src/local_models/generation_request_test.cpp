#include "local_models/generation_request.hpp"

#include <string>

#include <gtest/gtest.h>

#include "utils/json/value.hpp"

namespace tavik::local_models {
namespace {

const char* const kRequestRequired =
    R"("expectedProjectRoot":"/p","modelId":"local:m","prompt":"a cat","width":640,"height":360,"frames":49)";

std::string request_with(const std::string& extra) {
    return std::string("{") + kRequestRequired + (extra.empty() ? "" : "," + extra) + "}";
}

// Read as the IPC layer reads arguments: from a value tree.
std::string request_outcome(const std::string& text) {
    auto tree = nlohmann::json::parse(text);
    auto r = json::from_value<LocalVideoGenerationRequest>(tree);
    return r ? "ok" : r.error().to_string();
}

TEST(LocalVideoGenerationRequest, RequiredKeysAloneFillEveryDefault) {
    auto r = json::from_value<LocalVideoGenerationRequest>(nlohmann::json::parse(request_with("")));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->operation, LocalVideoOperation::Generate);
    EXPECT_FALSE(r->library || r->seed || r->first_frame || r->last_frame || r->source_video ||
                 r->source_range || r->correlation);
    EXPECT_TRUE(r->reference_images.empty() && r->reference_audios.empty() && r->reference_videos.empty() &&
                r->reference_video_has_audio.empty());
    EXPECT_EQ(r->width, 640U);
    EXPECT_EQ(r->prompt, "a cat");
}

TEST(LocalVideoGenerationRequest, EveryKeyReads) {
    auto r = json::from_value<LocalVideoGenerationRequest>(nlohmann::json::parse(request_with(
        R"("library":{"packageDigest":"d","configurationRevision":18446744073709551615},"operation":"restyle",)"
        R"("seed":"42","firstFrame":"/a.png","lastFrame":null,"sourceVideo":"/v.mp4",)"
        R"("sourceRange":{"startFrame":1,"endFrameExclusive":9},"referenceImages":["/r.png"],)"
        R"("referenceAudios":[],"referenceVideos":["/rv.mp4"],"referenceVideoHasAudio":[true],)"
        R"("correlation":{"graphNodeId":"n","graphResultId":"r","graphBatchId":"b","graphBatchSlot":3})")));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->operation, LocalVideoOperation::Restyle);
    EXPECT_EQ(r->library->configuration_revision, 18446744073709551615ULL);
    EXPECT_FALSE(r->library->recipe_id);
    EXPECT_EQ(r->seed, "42");
    EXPECT_FALSE(r->last_frame);
    EXPECT_EQ(r->source_range, (LocalVideoSourceRange{1, 9}));
    ASSERT_EQ(r->reference_video_has_audio.size(), 1U);
    EXPECT_TRUE(r->reference_video_has_audio[0].use_audio);
    EXPECT_EQ(r->correlation->graph_batch_slot, 3U);
}

TEST(LocalVideoGenerationRequest, ReadingRules) {
    struct Case {
        std::string text;
        std::string expected;  // "ok" or the start of the reader's message
    };
    const Case cases[] = {
        {"{}", "missing field `expectedProjectRoot`"},
        {request_with(R"("operation":null)"), "invalid type: null, expected"},
        {request_with(R"("operation":"Generate")"), "unknown variant `Generate`, expected one of `generate`, `restyle`, `generate_image`"},
        {request_with(R"("operation":{"generate_image":null})"), "ok"},
        {request_with(R"("seed":42)"), "invalid type: integer `42`, expected a string"},
        {request_with(R"("referenceImages":null)"), "invalid type: null, expected a sequence"},
        {request_with(R"("library":null,"sourceRange":null,"correlation":null)"), "ok"},
        {request_with(R"("library":{})"), "ok"},
        {request_with(R"("library":{"configurationRevision":2})"), "ok"},
        {request_with(R"("extra":1)"), "unknown field `extra`, expected one of `library`, `operation`"},
        {request_with(R"("library":{"digest":"x"})"), "unknown field `digest`"},
        {request_with(R"("sourceRange":{"startFrame":0,"endFrameExclusive":1,"x":0})"), "unknown field `x`"},
        {request_with(R"("correlation":{"graphNodeId":"n","graphResultId":"r","graphBatchId":"b"})"),
         "missing field `graphBatchSlot`"},
        {R"({"expectedProjectRoot":"/p","modelId":"m","prompt":"","width":4294967295,"height":1,"frames":1})", "ok"},
        {R"({"expectedProjectRoot":"/p","modelId":"m","prompt":"","width":4294967296,"height":1,"frames":1})",
         "invalid value"},
        {R"({"expectedProjectRoot":"/p","modelId":"m","prompt":"","width":-1,"height":1,"frames":1})", "invalid value"},
        {R"({"expectedProjectRoot":"/p","modelId":"m","prompt":"","width":1.5,"height":1,"frames":1})", "invalid type"},
    };
    for (const Case& c : cases) {
        const std::string got = request_outcome(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text << "\n got: " << got;
    }
}

// Value trees cannot hold a repeated key; the text reader refuses one.
TEST(LocalVideoGenerationRequest, RepeatedKeyInTextIsRefused) {
    auto r = json::from_text<LocalVideoGenerationRequest>(request_with(R"("prompt":"again")"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "duplicate field `prompt`");
}

TEST(LocalVideoGenerationRequest, NonObjectNamesTheRecord) {
    auto r = json::from_value<LocalVideoGenerationRequest>(nlohmann::json("text"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid type: string \"text\", expected struct LocalVideoGenerationRequest");
}

TEST(ModelRole, WritesTheThirteenNamesInOrder) {
    std::string all;
    for (int i = 0; i <= static_cast<int>(ModelRole::LatentUpscale); ++i) {
        all += *json::to_text(static_cast<ModelRole>(i)) + " ";
    }
    EXPECT_EQ(all,
              R"("diffusion" "diffusion_low" "reference_diffusion" "text_encoder" "video_vae" "audio_vae" )"
              R"("model_patch" "image_vae" "talk_patch" "audio_encoder" "lora" "lora_low" "latent_upscale" )");
}

}  // namespace
}  // namespace tavik::local_models
