#include "local_models/package_validation.hpp"

#include <string>

#include <gtest/gtest.h>

#include "src/local_models/package_fixture.hpp"

namespace tavik::local_models {
namespace {

using Json = nlohmann::ordered_json;

std::string validation_outcome(const Json& m, std::string_view app = "0.80.0") {
    auto r = parse_package(test::bytes(m), app);
    return r ? "ok" : r.error();
}

using test::caps;
using test::recipe;

TEST(ParsePackage, FixtureIsValid) { EXPECT_EQ(validation_outcome(test::manifest()), "ok"); }

// Each row changes one thing of the valid fixture; rows follow the rule order.
TEST(ParsePackage, RuleTable) {
    struct Case {
        const char* what;
        void (*change)(Json&);
        const char* expected;
    };
    const Case cases[] = {
        {"schema 2 wins over every later fault", [](Json& m) {
             m["schema_version"] = 2;
             m["id"] = "";
             m["label"] = " ";
         }, "Unsupported package schema"},
        {"prefix alone", [](Json& m) { m["id"] = "local:"; }, "Invalid package identifier"},
        {"prefixed id", [](Json& m) { m["id"] = "local:my.model-2"; }, "ok"},
        {"129 letters", [](Json& m) { m["id"] = std::string(129, 'a'); }, "Invalid model identifier"},
        {"leading dot", [](Json& m) { m["id"] = ".a"; }, "Invalid package identifier"},
        {"trailing dot", [](Json& m) { m["id"] = "a."; }, "Invalid package identifier"},
        {"capital prefix", [](Json& m) { m["id"] = "Local:model"; }, "Invalid package identifier"},
        {"two-part version", [](Json& m) { m["version"] = "1.2"; }, "Invalid package version"},
        {"four-part version", [](Json& m) { m["version"] = "1.2.3.4"; }, "Invalid package version"},
        {"trailing dot version", [](Json& m) { m["version"] = "1.2.3."; }, "Invalid package version"},
        {"signed version", [](Json& m) { m["version"] = "+1.2.3"; }, "Invalid package version"},
        {"letter version", [](Json& m) { m["version"] = "1.2.x"; }, "Invalid package version"},
        {"leading zeros", [](Json& m) { m["version"] = "01.002.3"; }, "ok"},
        {"33-bit version", [](Json& m) { m["version"] = "4294967296.0.0"; }, "Invalid package version"},
        {"blank label", [](Json& m) { m["label"] = "   "; }, "Invalid package text"},
        {"tab in label", [](Json& m) { m["label"] = "a\tb"; }, "Invalid package text"},
        {"carriage return in label", [](Json& m) { m["label"] = "a\rb"; }, "Invalid package text"},
        {"line feeds in label", [](Json& m) { m["label"] = "a\nb"; }, "ok"},
        {"200-byte label", [](Json& m) { m["label"] = std::string(200, 'x'); }, "ok"},
        {"201-byte label", [](Json& m) { m["label"] = std::string(201, 'x'); }, "Invalid package text"},
        {"C1 control in description", [](Json& m) { m["description"]["ko"] = "a\xc2\x85"; }, "Invalid package text"},
        {"no-break spaces only", [](Json& m) { m["description"]["en"] = "\xc2\xa0\xe3\x80\x80"; }, "Invalid package text"},
        {"gif mark", [](Json& m) { m["mark"] = "data:image/gif;base64,AAAA"; },
         "Package mark must be a bounded raster data URI"},
        {"empty payload", [](Json& m) { m["mark"] = "data:image/png;base64,"; },
         "Package mark must be a bounded raster data URI"},
        {"largest payload", [](Json& m) { m["mark"] = "data:image/webp;base64," + std::string(524288, 'A'); }, "ok"},
        {"payload one longer", [](Json& m) { m["mark"] = "data:image/webp;base64," + std::string(524289, 'A'); },
         "Package mark must be a bounded raster data URI"},
        {"space in payload", [](Json& m) { m["mark"] = "data:image/png;base64,AA AA"; },
         "Package mark must be a bounded raster data URI"},
        {"dash in payload", [](Json& m) { m["mark"] = "data:image/jpeg;base64,AA-A"; },
         "Package mark must be a bounded raster data URI"},
        {"bare host", [](Json& m) { m["license_url"] = "https://example.com"; }, "ok"},
        {"upper-case scheme", [](Json& m) { m["license_url"] = "HTTPS://example.com"; },
         "Package URLs require HTTPS without credentials"},
        {"empty authority", [](Json& m) { m["license_url"] = "https:///path"; },
         "Package URLs require HTTPS without credentials"},
        {"user in authority", [](Json& m) { m["license_url"] = "https://me@example.com/"; },
         "Package URLs require HTTPS without credentials"},
        {"@ in the path", [](Json& m) { m["license_url"] = "https://example.com/@me"; }, "ok"},
        {"backslash", [](Json& m) { m["license_url"] = "https://example.com\\x"; },
         "Package URLs require HTTPS without credentials"},
        {"space", [](Json& m) { m["license_url"] = "https://example.com/a b"; },
         "Package URLs require HTTPS without credentials"},
        {"ideographic space", [](Json& m) { m["license_url"] = "https://example.com/a\xe3\x80\x80"; },
         "Package URLs require HTTPS without credentials"},
        {"runtime id with a colon", [](Json& m) { m["runtime"]["id"] = "a:b"; }, "Invalid package identifier"},
        {"unknown adapter", [](Json& m) { m["runtime"]["adapter"] = "comfyui-h4-v1"; },
         "Package requires a compatible app/runtime adapter"},
        {"bad minimum version", [](Json& m) { m["runtime"]["min_app_version"] = "1"; }, "Invalid package version"},
        {"minimum equal to the app", [](Json& m) { m["runtime"]["min_app_version"] = "0.80.0"; }, "ok"},
        {"minimum one patch higher", [](Json& m) { m["runtime"]["min_app_version"] = "0.80.1"; },
         "Package requires a compatible app/runtime adapter"},
        {"minimum compares as numbers", [](Json& m) { m["runtime"]["min_app_version"] = "0.9.0"; }, "ok"},
        {"no platforms", [](Json& m) { m["runtime"]["platforms"] = Json::array(); }, "Invalid runtime platforms"},
        {"17 platforms", [](Json& m) {
             m["runtime"]["platforms"] = Json::array();
             for (int i = 0; i < 17; ++i) m["runtime"]["platforms"].push_back("p" + std::to_string(i));
         }, "Invalid runtime platforms"},
        {"repeated platform", [](Json& m) { m["runtime"]["platforms"] = {"a", "a"}; }, "Duplicate package identifier"},
        {"bad accelerator", [](Json& m) { m["hardware"]["accelerator"] = ""; }, "Invalid package identifier"},
        {"1 TiB reserve", [](Json& m) { m["hardware"]["reserve_vram_bytes"] = 1099511627776ULL; }, "ok"},
        {"1 TiB and a byte", [](Json& m) { m["hardware"]["minimum_free_vram_bytes"] = 1099511627777ULL; },
         "Invalid hardware bounds"},
        {"no artifacts", [](Json& m) { m["artifacts"] = Json::array(); }, "Invalid package artifact/recipe count"},
        {"no recipes", [](Json& m) { m["recipes"] = Json::array(); }, "Invalid package artifact/recipe count"},
        {"repeated artifact id", [](Json& m) { m["artifacts"].push_back(m["artifacts"][0]); },
         "Duplicate package identifier"},
        {"unknown role", [](Json& m) { m["artifacts"][0]["role"] = "Diffusion"; }, "Unknown artifact role"},
        {"reserved stem", [](Json& m) { m["artifacts"][0]["file_name"] = "con.safetensors"; },
         "Invalid artifact file name"},
        {"reserved stem in any case", [](Json& m) { m["artifacts"][0]["file_name"] = "Lpt3"; },
         "Invalid artifact file name"},
        {"COM0 is allowed", [](Json& m) { m["artifacts"][0]["file_name"] = "COM0.bin"; }, "ok"},
        {"console is allowed", [](Json& m) { m["artifacts"][0]["file_name"] = "console.bin"; }, "ok"},
        {"upper-case digest", [](Json& m) { m["artifacts"][0]["sha256"] = std::string(64, 'A'); },
         "Invalid package SHA-256"},
        {"63-character digest", [](Json& m) { m["artifacts"][0]["sha256"] = std::string(63, 'a'); },
         "Invalid package SHA-256"},
        {"zero size", [](Json& m) { m["artifacts"][0]["size_bytes"] = 0; }, "Invalid artifact size"},
        {"plain http artifact", [](Json& m) { m["artifacts"][0]["url"] = "http://example.com/w"; },
         "Package URLs require HTTPS without credentials"},
        {"repeated recipe id", [](Json& m) { m["recipes"].push_back(m["recipes"][0]); }, "Duplicate package identifier"},
        {"bad recipe version", [](Json& m) { recipe(m)["version"] = "1"; }, "Invalid package version"},
        {"bad recipe label", [](Json& m) { recipe(m)["label"] = ""; }, "Invalid package text"},
        {"image operation on a video adapter", [](Json& m) { recipe(m)["operation"] = "generate_image"; },
         "Unknown recipe operation"},
        {"video operation on an image adapter", [](Json& m) { m["runtime"]["adapter"] = "comfyui-image-v1"; },
         "Unknown recipe operation"},
        {"fps 0", [](Json& m) { caps(m)["fps"] = 0; }, "Invalid recipe capability bounds"},
        {"offset not below multiple", [](Json& m) { caps(m)["frame_alignment"]["offset"] = 8; },
         "Invalid recipe capability bounds"},
        {"17 reference images", [](Json& m) { caps(m)["reference_images"] = 17; }, "Invalid recipe capability bounds"},
        {"repeated resolution", [](Json& m) { caps(m)["resolutions"].push_back(caps(m)["resolutions"][0]); },
         "Duplicate resolution identifier"},
        {"33-byte aspect ratio", [](Json& m) { caps(m)["resolutions"][0]["aspect_ratio"] = std::string(33, 'x'); },
         "Invalid package text"},
        {"off the dimension step", [](Json& m) {
             caps(m)["dimension_step"] = 16;
             caps(m)["resolutions"][0]["width"] = 1000;
             caps(m)["resolutions"][0]["height"] = 1000;
         }, "Resolution exceeds recipe capabilities"},
        {"over the pixel budget", [](Json& m) {
             caps(m)["max_pixels"] = 1048575;
             caps(m)["resolutions"][0]["width"] = 1024;
             caps(m)["resolutions"][0]["height"] = 1024;
         }, "Resolution exceeds recipe capabilities"},
        {"default off the step lattice", [](Json& m) {
             caps(m)["frames"] = {{"min", 1}, {"max", 121}, {"default", 10}, {"step", 4}};
         }, "Configuration defaults exceed recipe capabilities"},
        {"default on the lattice", [](Json& m) {
             caps(m)["frames"] = {{"min", 1}, {"max", 121}, {"default", 9}, {"step", 4}};
             recipe(m)["defaults"]["frames"] = 9;
         }, "ok"},
        {"8 reference images on h3", [](Json& m) { caps(m)["reference_images"] = 8; },
         "Recipe exceeds this adapter's reference-image limit"},
        {"3 reference audios on h3", [](Json& m) { caps(m)["reference_audios"] = 3; },
         "Reference capabilities require the omni adapter"},
        {"reference videos on h3", [](Json& m) { caps(m)["reference_videos"] = 1; },
         "Reference capabilities require the omni adapter"},
        {"omni videos without durations", [](Json& m) {
             m["runtime"]["adapter"] = "comfyui-h3-omni-v1";
             caps(m)["reference_videos"] = 2;
         }, "Invalid omni reference duration contract"},
        {"omni duration minimum 1", [](Json& m) {
             m["runtime"]["adapter"] = "comfyui-h3-omni-v1";
             caps(m)["reference_videos"] = 2;
             caps(m)["reference_video_seconds"] = {{"min", 1}, {"max", 5}, {"total", 10}};
         }, "Invalid omni reference duration contract"},
        {"omni images without a total", [](Json& m) {
             m["runtime"]["adapter"] = "comfyui-h3-omni-v1";
             caps(m)["reference_images"] = 4;
         }, "Invalid omni aggregate reference limit"},
        {"omni total 13", [](Json& m) {
             m["runtime"]["adapter"] = "comfyui-h3-omni-v1";
             caps(m)["reference_images"] = 9;
             caps(m)["reference_audios"] = 3;
             caps(m)["reference_audio_seconds"] = {{"min", 2}, {"max", 5}, {"total", 10}};
             caps(m)["reference_videos"] = 3;
             caps(m)["reference_video_seconds"] = {{"min", 2}, {"max", 5}, {"total", 10}};
             caps(m)["max_total_references"] = 13;
         }, "Invalid omni aggregate reference limit"},
        {"omni total above the sum", [](Json& m) {
             m["runtime"]["adapter"] = "comfyui-h3-omni-v1";
             caps(m)["reference_images"] = 4;
             caps(m)["max_total_references"] = 5;
         }, "Invalid omni aggregate reference limit"},
        {"omni total within the sum", [](Json& m) {
             m["runtime"]["adapter"] = "comfyui-h3-omni-v1";
             caps(m)["reference_images"] = 4;
             caps(m)["max_total_references"] = 4;
         }, "ok"},
        {"largest seed", [](Json& m) { recipe(m)["defaults"]["seed"] = "18446744073709551615"; }, "ok"},
        {"seed past 64 bits", [](Json& m) { recipe(m)["defaults"]["seed"] = "18446744073709551616"; },
         "Seed must be unsigned 64-bit decimal text"},
        {"empty seed", [](Json& m) { recipe(m)["defaults"]["seed"] = ""; }, "Seed must be unsigned 64-bit decimal text"},
        {"signed seed", [](Json& m) { recipe(m)["defaults"]["seed"] = "+5"; },
         "Seed must be unsigned 64-bit decimal text"},
        {"defaults naming no resolution", [](Json& m) { recipe(m)["defaults"]["resolution_id"] = "r1080"; },
         "Configuration defaults exceed recipe capabilities"},
        {"more variants than combinations", [](Json& m) {
             recipe(m)["variants"].push_back({{"inputs", {"reference_1"}}, {"graph", {{"a", 1}}}});
         }, "Invalid recipe variant count"},
        {"no variants", [](Json& m) { recipe(m)["variants"] = Json::array(); }, "Invalid recipe variant count"},
        {"input listed twice", [](Json& m) { recipe(m)["variants"][1]["inputs"] = {"first_frame", "first_frame"}; },
         "Duplicate package identifier"},
        {"unsupported input", [](Json& m) { recipe(m)["variants"][1]["inputs"] = {"last_frame"}; },
         "Variant requires an unsupported input"},
        {"reference_0", [](Json& m) {
             caps(m)["reference_images"] = 2;
             recipe(m)["variants"][1]["inputs"] = {"reference_0"};
         }, "Variant requires an unsupported input"},
        {"reference_01", [](Json& m) {
             caps(m)["reference_images"] = 2;
             recipe(m)["variants"][1]["inputs"] = {"reference_01"};
         }, "Variant requires an unsupported input"},
        {"reference_3 beyond two images", [](Json& m) {
             caps(m)["reference_images"] = 2;
             recipe(m)["variants"][1]["inputs"] = {"reference_3"};
         }, "Variant requires an unsupported input"},
        {"reference_audio_4", [](Json& m) { recipe(m)["variants"][1]["inputs"] = {"reference_audio_4"}; },
         "Variant requires an unsupported input"},
        {"Reference_1", [](Json& m) {
             caps(m)["reference_images"] = 2;
             recipe(m)["variants"][1]["inputs"] = {"Reference_1"};
         }, "Variant requires an unsupported input"},
        {"same input set in another order", [](Json& m) {
             caps(m)["reference_images"] = 1;
             recipe(m)["variants"][0]["inputs"] = {"first_frame", "reference_1"};
             recipe(m)["variants"][1]["inputs"] = {"reference_1", "first_frame"};
         }, "Invalid or duplicate recipe variant"},
        {"graph as a list", [](Json& m) { recipe(m)["variants"][0]["graph"] = Json::array(); },
         "Invalid or duplicate recipe variant"},
        {"empty graph", [](Json& m) { recipe(m)["variants"][0]["graph"] = Json::object(); },
         "Invalid or duplicate recipe variant"},
        {"257-member graph", [](Json& m) {
             Json g = Json::object();
             for (int i = 0; i < 257; ++i) g[std::to_string(i)] = 0;
             recipe(m)["variants"][0]["graph"] = g;
         }, "Invalid or duplicate recipe variant"},
    };
    for (const Case& c : cases) {
        Json m = test::manifest();
        c.change(m);
        EXPECT_EQ(validation_outcome(m), c.expected) << c.what;
    }
}

TEST(ParsePackage, ByteLimitComesBeforeReading) {
    Json m = test::manifest();
    std::string text = test::bytes(m);
    text.append(kPackageByteLimit - text.size(), ' ');
    EXPECT_TRUE(parse_package(text, "0.80.0"));
    text.push_back(' ');
    EXPECT_EQ(parse_package(text, "0.80.0").error(), "Package exceeds byte limit");
    EXPECT_EQ(parse_package(std::string(kPackageByteLimit + 1, '{'), "0.80.0").error(), "Package exceeds byte limit");
}

TEST(ParsePackage, ReaderErrorsPassThrough) {
    Json m = test::manifest();
    m.erase("mark");
    EXPECT_EQ(parse_package(test::bytes(m), "0.80.0").error().substr(0, 30), "missing field `mark` at line 1");
}

TEST(PackageRules, ReferenceNamesAndVariantLimit) {
    EXPECT_EQ(reference_index("reference_16"), 16U);
    EXPECT_FALSE(reference_index("reference_17"));
    EXPECT_FALSE(reference_index("reference_"));
    EXPECT_EQ(reference_video_index("reference_video_3"), 3U);
    EXPECT_FALSE(reference_video_index("reference_video_03"));
    RecipeCapabilities c;
    c.reference_images = 2;
    c.first_frame = c.last_frame = true;
    EXPECT_EQ(recipe_variant_limit(c), 12U);
    c.reference_images = 16;
    c.source_video = true;
    c.reference_audios = c.reference_videos = 3;
    EXPECT_EQ(recipe_variant_limit(c), 2176U);
}

}  // namespace
}  // namespace tavik::local_models
