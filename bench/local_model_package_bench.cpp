// Reading and validating a model package manifest (parse_package, then
// validate_executable_package with every recipe graph's rules) against
// nlohmann parsing the same bytes into a tree: the strict typed reader and
// the whole rule walk, compared with a plain parse. The manifest is near the
// 4 MiB limit: 64 recipes of two variants each, every graph 64 nodes,
// indented as a hand-written manifest is.

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "local_models/package_catalog.hpp"
#include "local_models/package_validation.hpp"
#include "utils/json/value.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Text to video with a first-frame input, 64 nodes: loaders, encoders, the
// image-to-video latent, sampler, decoder, 53 image passes, video, save.
Json graph(bool first_frame, const std::string& negative) {
    Json g = Json::parse(R"({
        "unet": {"class_type": "UNETLoader", "inputs": {"unet_name": {"$artifact": "diffusion"}, "weight_dtype": "default"}},
        "clip": {"class_type": "CLIPLoader", "inputs": {"clip_name": {"$artifact": "text_encoder"}, "type": "wan", "device": "default"}},
        "vae": {"class_type": "VAELoader", "inputs": {"vae_name": {"$artifact": "video_vae"}}},
        "pos": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": {"$input": "prompt"}}},
        "neg": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": ""}},
        "sampler": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "seed": {"$input": "seed"}, "steps": 30, "cfg": 5,
                    "sampler_name": "euler", "scheduler": "simple", "positive": ["i2v", 0], "negative": ["i2v", 1],
                    "latent_image": ["i2v", 2], "denoise": 1}},
        "i2v": {"class_type": "WanImageToVideo", "inputs": {"positive": ["pos", 0], "negative": ["neg", 0], "vae": ["vae", 0],
                "width": {"$input": "width"}, "height": {"$input": "height"}, "length": {"$derived": "inference_frames"},
                "batch_size": 1}},
        "decode": {"class_type": "VAEDecode", "inputs": {"samples": ["sampler", 0], "vae": ["vae", 0]}},
        "save_video": {"class_type": "SaveVideo", "inputs": {"video": ["video", 0], "filename_prefix": {"$input": "output_prefix"},
                       "format": "mp4", "format.codec": "h264", "format.codec.encoding": "auto"}}
    })");
    g["neg"]["inputs"]["text"] = negative;
    std::string upstream = "decode";
    for (int i = 0; g.size() < 63; ++i) {
        const std::string id = "pass_" + std::to_string(i);
        g[id] = {{"class_type", "LTXVPreprocess"}, {"inputs", {{"image", {upstream, 0}}, {"img_compression", 0}}}};
        upstream = id;
    }
    if (first_frame) {
        g["first"] = {{"class_type", "LoadImage"}, {"inputs", {{"image", {{"$input", "first_frame"}}}}}};
        g["i2v"]["inputs"]["start_image"] = {"first", 0};
        g.erase("pass_0");
        g["pass_1"]["inputs"]["image"] = {"decode", 0};
    }
    g["video"] = {{"class_type", "CreateVideo"}, {"inputs", {{"images", {upstream, 0}}, {"fps", 24}}}};
    return g;
}

Json recipe(int i, const std::string& negative) {
    Json r = Json::parse(R"({"version": "1.0.0", "operation": "generate", "label": "Recipe",
        "capabilities": {"fps": 24, "dimension_step": 32, "max_pixels": 1032192,
            "resolutions": [{"id": "r720", "label": "720p", "width": 1280, "height": 736, "aspect_ratio": "16:9"}],
            "frames": {"min": 1, "max": 121, "default": 49, "step": 8}, "frame_alignment": {"multiple": 8, "offset": 1},
            "first_frame": true, "last_frame": false, "source_video": false, "audio": false},
        "defaults": {"resolution_id": "r720", "frames": 49, "seed": null}})");
    r["id"] = "recipe_" + std::to_string(i);
    r["variants"] = Json::array({{{"inputs", Json::array()}, {"graph", graph(false, negative)}},
                                 {{"inputs", {"first_frame"}}, {"graph", graph(true, negative)}}});
    return r;
}

// The largest manifest of this shape under the byte limit.
const std::string& manifest_bytes() {
    static const std::string bytes = [] {
        Json m = Json::parse(R"({"schema_version": 1, "id": "local:bench-model", "version": "1.0.0", "label": "Bench",
            "description": {"en": "A model", "ko": "모델"}, "license_url": "https://example.com/license",
            "runtime": {"id": "comfyui-0.37.0-nvidia-7805f634fab5", "adapter": "comfyui-h3-v1",
                        "min_app_version": "0.80.0", "platforms": ["windows-x86_64"]},
            "hardware": {"accelerator": "nvidia", "reserve_vram_bytes": null, "minimum_free_vram_bytes": null}})");
        m["mark"] = "data:image/png;base64," + std::string(524288, 'A');
        m["artifacts"] = Json::array();
        for (const auto& [id, role] : {std::pair{"w", "diffusion"}, {"t", "text_encoder"}, {"v", "video_vae"}}) {
            m["artifacts"].push_back({{"id", id}, {"role", role}, {"file_name", std::string(id) + ".safetensors"},
                                      {"size_bytes", 10}, {"sha256", std::string(64, '0')},
                                      {"url", "https://example.com/" + std::string(id)}});
        }
        m["recipes"] = Json::array();
        for (int i = 0; i < 64; ++i) m["recipes"].push_back(recipe(i, std::string(2048, 'n')));
        // Compact, the shape stays under 2 MiB; indentation, as a hand-written
        // manifest has, brings it to the limit.
        std::string text = m.dump();
        for (int indent = 1; indent < 64; ++indent) {
            std::string wider = m.dump(indent);
            if (wider.size() > tavik::local_models::kPackageByteLimit) break;
            text = std::move(wider);
        }
        return text;
    }();
    return bytes;
}

void BM_ParseAndValidatePackage(benchmark::State& state) {
    const std::string& bytes = manifest_bytes();
    // What is timed must succeed and read what the reference reads.
    auto package = tavik::local_models::parse_package(bytes, "0.80.0");
    if (!package) {
        state.SkipWithError(package.error().c_str());
        return;
    }
    if (auto ok = tavik::local_models::validate_executable_package(*package); !ok) {
        state.SkipWithError(ok.error().c_str());
        return;
    }
    if (*tavik::json::to_value(*package) != nlohmann::json::parse(bytes)) {
        state.SkipWithError("the package does not hold what nlohmann reads");
        return;
    }
    for (auto _ : state) {
        auto p = tavik::local_models::parse_package(bytes, "0.80.0");
        auto ok = tavik::local_models::validate_executable_package(*p);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseAndValidatePackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& bytes = manifest_bytes();
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::printf("manifest: %zu bytes\n", manifest_bytes().size());
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_ParseAndValidatePackage", "BM_NlohmannParse", "parse_package + validate_executable_package / nlohmann parse"}});
}
