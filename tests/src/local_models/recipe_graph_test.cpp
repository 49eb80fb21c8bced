#include "local_models/recipe_graph.hpp"

#include <string>

#include <gtest/gtest.h>

#include "local_models/operator_schema.hpp"
#include "src/local_models/package_fixture.hpp"

namespace tavik::local_models {
namespace {

using Graph = nlohmann::json;

std::string template_outcome(const Graph& graph) {
    auto r = validate_template(graph);
    return r ? "ok" : r.error();
}

TEST(RecipeGraph, FixtureGraphsAreValid) {
    EXPECT_EQ(template_outcome(test::text_to_video_graph()), "ok");
    EXPECT_EQ(template_outcome(test::cropped_graph()), "ok");
    EXPECT_EQ(template_outcome(test::first_frame_graph()), "ok");
}

// A chain of `n` nodes ending in the save node, to try the node count.
Graph chain_of(std::size_t n) {
    Graph g = test::text_to_video_graph();
    std::string upstream = "decode";
    for (std::size_t i = g.size(); i < n; ++i) {
        const std::string id = "pass" + std::to_string(i);
        g[id] = {{"class_type", "LTXVPreprocess"}, {"inputs", {{"image", {upstream, 0}}, {"img_compression", 0}}}};
        upstream = id;
    }
    g["video"]["inputs"]["images"] = {upstream, 0};
    return g;
}

TEST(RecipeGraph, TemplateRules) {
    struct Case {
        const char* what;
        void (*change)(Graph&);
        std::string expected;
    };
    const Case cases[] = {
        {"a list", [](Graph& g) { g = Graph::array(); }, "Recipe graph must be an object"},
        {"empty", [](Graph& g) { g = Graph::object(); }, "Recipe graph must contain 1..64 nodes"},
        {"64 nodes", [](Graph& g) { g = chain_of(64); }, "ok"},
        {"65 nodes", [](Graph& g) { g = chain_of(65); }, "Recipe graph must contain 1..64 nodes"},
        {"too large", [](Graph& g) { g["neg"]["inputs"]["text"] = std::string(524288, 'a'); }, "Recipe graph is too large"},
        {"node id with a dash", [](Graph& g) { g["a-b"] = g["vae"]; }, "Invalid recipe node identity"},
        {"81-character node id", [](Graph& g) { g[std::string(81, 'a')] = g["vae"]; }, "Invalid recipe node identity"},
        {"node not an object", [](Graph& g) { g["clip"] = 1; }, "Invalid recipe node"},
        {"a third member", [](Graph& g) { g["vae"]["_meta"] = Graph::object(); },
         "Recipe nodes accept only class_type and inputs"},
        {"class not text", [](Graph& g) { g["clip"] = {{"class_type", 1}, {"inputs", Graph::object()}}; }, "Missing node class"},
        {"lower-case class", [](Graph& g) { g["clip"]["class_type"] = "cliploader"; },
         "Unsupported recipe operator: cliploader"},
        {"class with a trailing space", [](Graph& g) { g["clip"]["class_type"] = "CLIPLoader "; },
         "Unsupported recipe operator: CLIPLoader "},
        // Nodes are checked in key order: the decoder's link to a broken
        // sampler fails before the sampler itself is looked at.
        {"first failing node in key order decides", [](Graph& g) { g["sampler"]["class_type"] = "ksampler"; },
         "Incompatible recipe link at decode.samples"},
        {"save node keyed out", [](Graph& g) { g["out"] = g["save_video"]; }, "Invalid output node identity"},
        {"inputs not an object", [](Graph& g) { g["vae"]["inputs"] = Graph::array(); }, "Missing node inputs"},
        {"required input missing", [](Graph& g) { g["sampler"]["inputs"].erase("cfg"); },
         "Missing required input on sampler"},
        {"unknown input", [](Graph& g) { g["vae"]["inputs"]["strength"] = 1; }, "Unsupported input vae.strength"},
        {"cfg above 30", [](Graph& g) { g["sampler"]["inputs"]["cfg"] = 31; }, "Invalid recipe value at sampler.cfg"},
        {"fractional steps", [](Graph& g) { g["sampler"]["inputs"]["steps"] = 30.5; },
         "Invalid recipe value at sampler.steps"},
        {"steps as text", [](Graph& g) { g["sampler"]["inputs"]["steps"] = "30"; }, "Invalid recipe value at sampler.steps"},
        {"tab in a prompt", [](Graph& g) { g["neg"]["inputs"]["text"] = "a\tb"; }, "Invalid recipe value at neg.text"},
        {"C1 control in a prompt", [](Graph& g) { g["neg"]["inputs"]["text"] = "a\xc2\x90"; },
         "Invalid recipe value at neg.text"},
        {"other request name", [](Graph& g) { g["pos"]["inputs"]["text"] = {{"$input", "seed"}}; },
         "Invalid recipe value at pos.text"},
        {"placeholder with two members", [](Graph& g) {
             g["pos"]["inputs"]["text"] = {{"$input", "prompt"}, {"x", 1}};
         }, "Invalid recipe value at pos.text"},
        {"format other than mp4", [](Graph& g) { g["save_video"]["inputs"]["format"] = "webm"; },
         "Invalid recipe value at save_video.format"},
        {"bit depth 10", [](Graph& g) { g["video"]["inputs"]["bit_depth"] = 10; }, "Invalid recipe value at video.bit_depth"},
        {"bit depth 8", [](Graph& g) { g["video"]["inputs"]["bit_depth"] = 8; }, "ok"},
        {"batch size 2", [](Graph& g) { g["latent"]["inputs"]["batch_size"] = 2; },
         "Invalid recipe value at latent.batch_size"},
        {"artifact role not accepted", [](Graph& g) { g["vae"]["inputs"]["vae_name"] = {{"$artifact", "lora"}}; },
         "Invalid recipe value at vae.vae_name"},
        {"link of three elements", [](Graph& g) { g["decode"]["inputs"]["vae"] = {"vae", 0, 0}; }, "Invalid recipe link"},
        {"link source not text", [](Graph& g) { g["decode"]["inputs"]["vae"] = {1, 0}; }, "Invalid source identity"},
        {"port -1", [](Graph& g) { g["decode"]["inputs"]["vae"] = {"vae", -1}; }, "Invalid output port"},
        {"port 0.5", [](Graph& g) { g["decode"]["inputs"]["vae"] = {"vae", 0.5}; }, "Invalid output port"},
        {"missing source", [](Graph& g) { g["decode"]["inputs"]["vae"] = {"nowhere", 0}; },
         "Recipe references a missing node"},
        {"image into a latent input", [](Graph& g) { g["decode"]["inputs"]["samples"] = {"decode", 0}; },
         "Incompatible recipe link at decode.samples"},
        {"port past the outputs", [](Graph& g) { g["decode"]["inputs"]["vae"] = {"vae", 1}; },
         "Incompatible recipe link at decode.vae"},
        {"no output node", [](Graph& g) {
             g.erase("save_video");
         }, "Recipe must save exactly one video or image result"},
        {"both output nodes", [](Graph& g) {
             g["save_image"] = {{"class_type", "SaveImage"},
                                {"inputs", {{"images", {"decode", 0}}, {"filename_prefix", {{"$input", "output_prefix"}}}}}};
         }, "Recipe must save exactly one video or image result"},
        {"save_video of the wrong class", [](Graph& g) {
             g["save_video"] = {{"class_type", "CreateVideo"}, {"inputs", {{"images", {"decode", 0}}, {"fps", 24}}}};
             g.erase("video");
         }, "Recipe output node has the wrong operator"},
        {"two nodes feeding each other beside the chain", [](Graph& g) {
             g["loop_a"] = {{"class_type", "LTXVPreprocess"}, {"inputs", {{"image", {"loop_b", 0}}, {"img_compression", 0}}}};
             g["loop_b"] = {{"class_type", "LTXVPreprocess"}, {"inputs", {{"image", {"loop_a", 0}}, {"img_compression", 0}}}};
         }, "Recipe contains unreachable nodes"},
        {"a dead loader", [](Graph& g) { g["spare"] = g["vae"]; }, "Recipe contains unreachable nodes"},
        {"a cycle on the output's path", [](Graph& g) {
             g["pass"] = {{"class_type", "LTXVPreprocess"}, {"inputs", {{"image", {"video_frames", 0}}, {"img_compression", 0}}}};
             g["video_frames"] = {{"class_type", "LTXVPreprocess"}, {"inputs", {{"image", {"pass", 0}}, {"img_compression", 0}}}};
             g["video"]["inputs"]["images"] = {"pass", 0};
             g.erase("decode");
             g.erase("sampler");
             g.erase("latent");
             g.erase("pos");
             g.erase("neg");
             g.erase("clip");
             g.erase("unet");
             g.erase("vae");
         }, "Recipe contains a cycle"},
    };
    for (const Case& c : cases) {
        Graph g = test::text_to_video_graph();
        c.change(g);
        EXPECT_EQ(template_outcome(g), c.expected) << c.what;
    }
}

TEST(RecipeGraph, OutputCropRules) {
    struct Case {
        const char* what;
        void (*change)(Graph&);
        std::string expected;
    };
    const Case cases[] = {
        {"half dimensions pair too", [](Graph& g) {
             g["latent"]["class_type"] = "EmptyLTXVLatentVideo";
             g["latent"]["inputs"]["width"] = {{"$derived", "half_width"}};
             g["latent"]["inputs"]["height"] = {{"$derived", "half_height"}};
         }, "ok"},
        {"one derived dimension", [](Graph& g) { g["latent"]["inputs"]["height"] = {{"$input", "height"}}; },
         "Padded inference requires paired dimensions and one output crop"},
        {"no crop", [](Graph& g) {
             g["video"]["inputs"]["images"] = {"decode", 0};
             g.erase("crop");
         }, "Padded inference requires paired dimensions and one output crop"},
        {"the saved frames not cropped", [](Graph& g) {
             g["pre"] = {{"class_type", "LTXVPreprocess"}, {"inputs", {{"image", {"crop", 0}}, {"img_compression", 0}}}};
             g["video"]["inputs"]["images"] = {"pre", 0};
         }, "Saved video must use the exact output crop"},
        {"a crop of a crop", [](Graph& g) {
             g["inner"] = g["crop"];
             g["crop"]["inputs"]["image"] = {"inner", 0};
         }, "Padded inference requires paired dimensions and one output crop"},
        {"the crop not of a decoder", [](Graph& g) {
             g["pre"] = {{"class_type", "LTXVPreprocess"}, {"inputs", {{"image", {"decode", 0}}, {"img_compression", 0}}}};
             g["crop"]["inputs"]["image"] = {"pre", 0};
         }, "Saved video must use the exact output crop"},
        {"a tiled decoder", [](Graph& g) {
             g["decode"]["class_type"] = "VAEDecodeTiled";
             g["decode"]["inputs"] = {{"samples", {"sampler", 0}}, {"vae", {"vae", 0}}, {"tile_size", 512},
                                      {"overlap", 64}, {"temporal_size", 64}, {"temporal_overlap", 8}};
         }, "ok"},
        {"a sampler that does not pass the latent on", [](Graph& g) {
             g["sampler"] = test::text_to_video_graph()["sampler"];
         }, "Output crop must follow decoded inference"},
        {"a crop without padded inference", [](Graph& g) {
             g["latent"]["inputs"]["width"] = {{"$input", "width"}};
             g["latent"]["inputs"]["height"] = {{"$input", "height"}};
         }, "Padded inference requires paired dimensions and one output crop"},
        {"batch slices around the crop", [](Graph& g) {
             g["slice"] = {{"class_type", "ImageFromBatch"},
                           {"inputs", {{"image", {"crop", 0}}, {"batch_index", 0}, {"length", {{"$input", "frames"}}}}}};
             g["video"]["inputs"]["images"] = {"slice", 0};
         }, "ok"},
    };
    for (const Case& c : cases) {
        Graph g = test::cropped_graph();
        c.change(g);
        EXPECT_EQ(template_outcome(g), c.expected) << c.what;
    }
}

TEST(RecipeGraph, ResolutionRules) {
    const Graph video = test::cropped_graph();
    const Graph grid = test::text_to_video_graph();
    Graph image = Graph::object();
    image["save_image"] = {{"class_type", "SaveImage"}, {"inputs", Graph::object()}};
    Graph conditioned = image;
    conditioned["cond"] = {{"class_type", "MiniMaxH3ImageConditioning"}, {"inputs", Graph::object()}};
    struct Case {
        const Graph* graph;
        std::uint32_t width, height;
        std::uint64_t max_pixels;
        std::string expected;
    };
    const Case cases[] = {
        {&video, 1280, 720, 1032192, "ok"},  // padded 1280×736 = 942,080
        {&grid, 1280, 720, 1032192, "Non-grid output dimensions require an exact output crop"},
        {&video, 1280, 720, 942079, "Padded inference exceeds the recipe pixel budget"},
        {&grid, 1344, 768, 2000000, "ok"},  // exactly the video cap
        {&grid, 1376, 768, 2000000, "Padded inference exceeds the recipe pixel budget"},
        {&grid, 30, 64, 2000000, "Output dimensions must be bounded even integers"},
        {&grid, 16416, 64, 2000000, "Output dimensions must be bounded even integers"},
        {&video, 1281, 720, 2000000, "Output dimensions must be bounded even integers"},
        {&image, 2048, 2048, 268435456, "ok"},
        {&image, 2048, 2080, 268435456, "Padded inference exceeds the recipe pixel budget"},
        {&conditioned, 4096, 4096, 268435456, "ok"},
    };
    for (const Case& c : cases) {
        auto r = validate_resolution(*c.graph, c.width, c.height, c.max_pixels);
        EXPECT_EQ(r ? "ok" : r.error(), c.expected) << c.width << "x" << c.height;
    }
    EXPECT_EQ(validate_resolution(Graph::array(), 64, 64, 100000).error(), "Missing recipe nodes");
}

TEST(RecipeGraph, OutputNodeAndLinks) {
    EXPECT_EQ(output_node(test::text_to_video_graph()), "save_video");
    EXPECT_FALSE(output_node(Graph::array()));
    const Graph g = test::text_to_video_graph();
    EXPECT_EQ(linked_node(g, g["video"], "images").value(), &g["decode"]);
    EXPECT_EQ(linked_node(g, g["video"], "fps").error(), "Missing output path dependency");
}

TEST(OperatorSchema, LooksUpClassesAndNumberedInputs) {
    namespace os = operator_schema;
    ASSERT_TRUE(os::schema("LoadImage"));
    EXPECT_EQ(os::schema("LoadImage")->outputs.size(), 2U);
    EXPECT_EQ(os::schema("LoadImage")->outputs[1], os::Socket::Mask);
    EXPECT_FALSE(os::schema("loadimage"));
    const os::ClassSpec& ref = *os::schema("MiniMaxH3ReferenceToVideo");
    EXPECT_TRUE(os::input_of(ref, "ref_images.ref_image_0"));
    EXPECT_TRUE(os::input_of(ref, "ref_images.ref_image_8"));
    EXPECT_FALSE(os::input_of(ref, "ref_images.ref_image_9"));
    EXPECT_FALSE(os::input_of(ref, "ref_images.ref_image_01"));
    const os::ClassSpec& qwen = *os::schema("TextEncodeQwenImage21");
    EXPECT_FALSE(os::input_of(qwen, "images.image_0"));
    EXPECT_TRUE(os::input_of(qwen, "images.image_7"));
    EXPECT_FALSE(os::input_of(qwen, "images.image_8"));
}

TEST(RecipeGraph, MaskIntoAnImageInputIsRefused) {
    Graph g = test::first_frame_graph();
    g["i2v"]["inputs"]["start_image"] = {"first", 1};
    EXPECT_EQ(template_outcome(g), "Incompatible recipe link at i2v.start_image");
}

}  // namespace
}  // namespace tavik::local_models
