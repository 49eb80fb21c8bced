#include "local_models/package_catalog.hpp"

#include <string>

#include <gtest/gtest.h>

#include "local_models/package_validation.hpp"
#include "src/local_models/package_fixture.hpp"

namespace tavik::local_models {
namespace {

using Json = nlohmann::ordered_json;

// Validated first, as every caller does.
std::string executable_outcome(const Json& m) {
    auto p = parse_package(test::bytes(m), "0.80.0");
    if (!p) return "invalid: " + p.error();
    auto r = validate_executable_package(*p);
    return r ? "ok" : r.error();
}

using test::caps;

Json& variant_graph(Json& m, int i) { return m["recipes"][0]["variants"][i]["graph"]; }

// An image recipe under an image adapter, saving one image.
Json image_manifest() {
    Json m = test::manifest();
    m["runtime"]["adapter"] = "comfyui-image-v1";
    Json& r = m["recipes"][0];
    r["operation"] = "generate_image";
    r["capabilities"] = Json::parse(R"({"fps": 1, "dimension_step": 32, "max_pixels": 4194304,
        "resolutions": [{"id": "sq", "label": "Square", "width": 1024, "height": 1024, "aspect_ratio": "1:1"}],
        "frames": {"min": 1, "max": 1, "default": 1, "step": 1}, "frame_alignment": {"multiple": 1, "offset": 0},
        "first_frame": false, "last_frame": false, "source_video": false, "audio": false})");
    r["defaults"] = {{"resolution_id", "sq"}, {"frames", 1}, {"seed", nullptr}};
    nlohmann::json g = test::text_to_video_graph();
    g.erase("video");
    g.erase("save_video");
    g["latent"] = {{"class_type", "EmptyLatentImage"},
                   {"inputs", {{"width", {{"$input", "width"}}}, {"height", {{"$input", "height"}}}, {"batch_size", 1}}}};
    g["save_image"] = {{"class_type", "SaveImage"},
                       {"inputs", {{"images", {"decode", 0}}, {"filename_prefix", {{"$input", "output_prefix"}}}}}};
    r["variants"] = Json::array({{{"inputs", Json::array()}, {"graph", g}}});
    return m;
}

TEST(ExecutablePackage, FixturesAreExecutable) {
    EXPECT_EQ(executable_outcome(test::manifest()), "ok");
    EXPECT_EQ(executable_outcome(image_manifest()), "ok");
}

TEST(ExecutablePackage, RuleTable) {
    struct Case {
        const char* what;
        Json (*base)();
        void (*change)(Json&);
        std::string expected;
    };
    constexpr auto video = &test::manifest;
    constexpr auto image = &image_manifest;
    const Case cases[] = {
        {"adapter of the other runtime", video, [](Json& m) {
             m["runtime"]["id"] = "comfyui-0.45.0-nvidia-60c12e8c7af7";
         }, "This app cannot execute the package's runtime requirements"},
        {"unknown runtime", video, [](Json& m) { m["runtime"]["id"] = "comfyui-0.38.0"; },
         "This app cannot execute the package's runtime requirements"},
        {"linux only", video, [](Json& m) { m["runtime"]["platforms"] = {"linux-x86_64"}; },
         "This app cannot execute the package's runtime requirements"},
        {"upper-case accelerator", video, [](Json& m) { m["hardware"]["accelerator"] = "NVIDIA"; },
         "This app cannot execute the package's runtime requirements"},
        {"image fps 24", image, [](Json& m) { caps(m)["fps"] = 24; }, "Recipe requires an unsupported adapter capability"},
        {"image step 16", image, [](Json& m) { caps(m)["dimension_step"] = 16; },
         "Recipe requires an unsupported adapter capability"},
        {"image frames max 2", image, [](Json& m) { caps(m)["frames"]["max"] = 2; },
         "Recipe requires an unsupported adapter capability"},
        {"image with audio", image, [](Json& m) { caps(m)["audio"] = true; },
         "Recipe requires an unsupported adapter capability"},
        {"image with reference audios", image, [](Json& m) { caps(m)["reference_audios"] = 1; },
         "Recipe requires an unsupported adapter capability"},
        {"image with reference images", image, [](Json& m) { caps(m)["reference_images"] = 4; }, "ok"},
        {"video fps 30", video, [](Json& m) { caps(m)["fps"] = 30; }, "Recipe requires an unsupported adapter capability"},
        {"video step 8", video, [](Json& m) {
             caps(m)["dimension_step"] = 8;
         }, "Recipe requires an unsupported adapter capability"},
        {"video 3601 frames", video, [](Json& m) { caps(m)["frames"]["max"] = 3601; },
         "Recipe requires an unsupported adapter capability"},
        {"alignment (16, 1)", video, [](Json& m) { caps(m)["frame_alignment"] = {{"multiple", 16}, {"offset", 1}}; },
         "Recipe requires an unsupported adapter capability"},
        {"alignment (17, 5)", video, [](Json& m) { caps(m)["frame_alignment"] = {{"multiple", 17}, {"offset", 5}}; },
         "ok"},
        {"reviewed reference node under h3", video, [](Json& m) {
             variant_graph(m, 0)["ref"] = {{"class_type", "TavikH3ReferenceToVideo"}, {"inputs", nlohmann::json::object()}};
         }, "Omni reference conditioning requires its reviewed adapter and Ref2VA weights"},
        {"eighth reference image under h3", video, [](Json& m) {
             variant_graph(m, 0)["ref"] = {{"class_type", "MiniMaxH3ReferenceToVideo"},
                                           {"inputs", {{"ref_images.ref_image_8", {"x", 0}}}}};
         }, "Omni reference conditioning requires its reviewed adapter and Ref2VA weights"},
        {"seven reference images under h3 pass this step", video, [](Json& m) {
             variant_graph(m, 0)["ref"] = {{"class_type", "MiniMaxH3ReferenceToVideo"},
                                           {"inputs", {{"ref_images.ref_image_7", {"x", 0}}}}};
         }, "Missing required input on ref"},
        {"reference weights under h3", video, [](Json& m) {
             variant_graph(m, 0)["unet"]["inputs"]["unet_name"] = {{"$artifact", "reference_diffusion"}};
         }, "Omni reference conditioning requires its reviewed adapter and Ref2VA weights"},
        {"image conditioning under the image adapter", image, [](Json& m) {
             variant_graph(m, 0)["cond"] = {{"class_type", "MiniMaxH3ImageConditioning"}, {"inputs", nlohmann::json::object()}};
         }, "Recipe conditioning requires a different runtime adapter"},
        {"image conditioning missing under h3-image", image, [](Json& m) {
             m["runtime"]["id"] = "comfyui-0.45.0-nvidia-60c12e8c7af7";
             m["runtime"]["adapter"] = "comfyui-h3-image-v1";
         }, "Recipe conditioning requires a different runtime adapter"},
        {"graph rules pass through", video, [](Json& m) { variant_graph(m, 0)["vae"]["inputs"]["x"] = 1; },
         "Unsupported input vae.x"},
        {"resolution rules pass through", video, [](Json& m) {
             caps(m)["resolutions"][0]["height"] = 720;
             caps(m)["dimension_step"] = 16;
         }, "Non-grid output dimensions require an exact output crop"},
        {"a role no artifact has", video, [](Json& m) {
             m["artifacts"][1]["role"] = "lora";
         }, "Recipe artifact role is unavailable"},
        {"an id is not a role", video, [](Json& m) {
             m["artifacts"][1]["id"] = "text_encoder";
             m["artifacts"][1]["role"] = "lora";
         }, "Recipe artifact role is unavailable"},
        {"declared input the graph does not use", video, [](Json& m) {
             variant_graph(m, 1) = test::text_to_video_graph();
         }, "Recipe media requirements disagree with its graph"},
        {"graph input the variant does not declare", video, [](Json& m) {
             variant_graph(m, 0) = test::first_frame_graph();
             m["recipes"][0]["variants"][1]["graph"] = test::text_to_video_graph();
             m["recipes"][0]["variants"][1]["inputs"] = {"first_frame"};
         }, "Recipe media requirements disagree with its graph"},
        {"an image recipe saving a video", image, [](Json& m) {
             auto g = test::text_to_video_graph();
             g["latent"] = {{"class_type", "EmptyLatentImage"},
                            {"inputs", {{"width", {{"$input", "width"}}}, {"height", {{"$input", "height"}}}, {"batch_size", 1}}}};
             variant_graph(m, 0) = g;
             caps(m)["resolutions"][0]["width"] = 512;
             caps(m)["resolutions"][0]["height"] = 512;
         }, "Recipe output disagrees with its adapter"},
    };
    for (const Case& c : cases) {
        Json m = c.base();
        c.change(m);
        EXPECT_EQ(executable_outcome(m), c.expected) << c.what;
    }
}

TEST(ExecutablePackage, OmniReferenceConditioning) {
    // Omni: a variant with a reference input must load the reference
    // weights, and through the reviewed node.
    auto omni = [](bool weights, bool reviewed) {
        Json m = test::manifest();
        m["runtime"]["id"] = "comfyui-0.45.0-nvidia-60c12e8c7af7";
        m["runtime"]["adapter"] = "comfyui-h3-omni-v1";
        caps(m)["reference_images"] = 1;
        caps(m)["max_total_references"] = 1;
        m["artifacts"].push_back(test::artifact("ref", "reference_diffusion"));
        m["recipes"][0]["variants"][1] = {{"inputs", {"reference_1"}}, {"graph", test::text_to_video_graph()}};
        auto& g = variant_graph(m, 1);
        if (weights) g["unet"]["inputs"]["unet_name"] = {{"$artifact", "reference_diffusion"}};
        if (reviewed) {
            g["ref"] = {{"class_type", "TavikH3ReferenceToVideo"}, {"inputs", nlohmann::json::object()}};
        }
        return executable_outcome(m);
    };
    const std::string kMessage = "Omni reference conditioning requires its reviewed adapter and Ref2VA weights";
    EXPECT_EQ(omni(false, false), kMessage);
    EXPECT_EQ(omni(true, false), kMessage);
    // With both, the check moves on to the graph itself.
    EXPECT_EQ(omni(true, true), "Missing required input on ref");
}

TEST(PackagePath, RouteRules) {
    const std::string kRoute = "/v0/local-models/packages/";
    struct Case {
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {kRoute + "a/b/model.json", true},
        {kRoute + "model.json", true},
        {kRoute + "a/../model.json", false},
        {kRoute + "a/./model.json", false},
        {kRoute + "a//model.json", false},
        {kRoute + "model.JSON", false},
        {kRoute + "my model.json", false},
        {kRoute + "m%20.json", false},
        {"/v0/local-models/package/model.json", false},
        {kRoute + std::string(512 - kRoute.size() - 5, 'a') + ".json", true},
        {kRoute + std::string(513 - kRoute.size() - 5, 'a') + ".json", false},
        {kRoute, false},
    };
    for (const Case& c : cases) {
        auto r = validate_package_path(c.path);
        EXPECT_EQ(r.has_value(), c.ok) << c.path;
        if (!r) {
            EXPECT_EQ(r.error(), "Package must use the server's local model package route");
        }
    }
}

}  // namespace
}  // namespace tavik::local_models
