#pragma once
// One valid model package manifest, as an ordered JSON tree so that a test
// can change one thing and dump the bytes with the keys where they were,
// and the recipe graphs it carries.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::local_models::test {

// Text to video on the inference grid: loaders, prompt encoders, an empty
// latent, a sampler, a decoder, the video and its save node.
inline nlohmann::json text_to_video_graph() {
    return nlohmann::json::parse(R"({
        "unet": {"class_type": "UNETLoader", "inputs": {"unet_name": {"$artifact": "diffusion"}, "weight_dtype": "default"}},
        "clip": {"class_type": "CLIPLoader", "inputs": {"clip_name": {"$artifact": "text_encoder"}, "type": "wan", "device": "default"}},
        "vae": {"class_type": "VAELoader", "inputs": {"vae_name": {"$artifact": "video_vae"}}},
        "pos": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": {"$input": "prompt"}}},
        "neg": {"class_type": "CLIPTextEncode", "inputs": {"clip": ["clip", 0], "text": "blurry\nlow quality"}},
        "latent": {"class_type": "EmptyHunyuanLatentVideo", "inputs": {"width": {"$input": "width"}, "height": {"$input": "height"},
                   "length": {"$derived": "inference_frames"}, "batch_size": 1}},
        "sampler": {"class_type": "KSampler", "inputs": {"model": ["unet", 0], "seed": {"$input": "seed"}, "steps": 30.0, "cfg": 5,
                    "sampler_name": "euler", "scheduler": "simple", "positive": ["pos", 0], "negative": ["neg", 0],
                    "latent_image": ["latent", 0], "denoise": 1}},
        "decode": {"class_type": "VAEDecode", "inputs": {"samples": ["sampler", 0], "vae": ["vae", 0]}},
        "video": {"class_type": "CreateVideo", "inputs": {"images": ["decode", 0], "fps": 24}},
        "save_video": {"class_type": "SaveVideo", "inputs": {"video": ["video", 0], "filename_prefix": {"$input": "output_prefix"},
                       "format": "mp4", "format.codec": "h264", "format.codec.encoding": "auto"}}
    })");
}

// The same with padded inference: derived dimensions and an exact crop of
// the decoded frames.
inline nlohmann::json cropped_graph() {
    nlohmann::json g = text_to_video_graph();
    g["latent"]["inputs"]["width"] = {{"$derived", "inference_width"}};
    g["latent"]["inputs"]["height"] = {{"$derived", "inference_height"}};
    g["crop"] = nlohmann::json::parse(R"({"class_type": "ImageCrop", "inputs": {"image": ["decode", 0],
        "width": {"$input": "width"}, "height": {"$input": "height"}, "x": {"$derived": "crop_x"}, "y": {"$derived": "crop_y"}}})");
    g["video"]["inputs"]["images"] = {"crop", 0};
    // The crop rule follows the latent upstream only through samplers that
    // pass it on.
    g["sampler"] = nlohmann::json::parse(R"({"class_type": "KSamplerAdvanced", "inputs": {"model": ["unet", 0],
        "add_noise": "enable", "noise_seed": {"$input": "seed"}, "steps": 30, "cfg": 5, "sampler_name": "euler",
        "scheduler": "simple", "positive": ["pos", 0], "negative": ["neg", 0], "latent_image": ["latent", 0],
        "start_at_step": 0, "end_at_step": 10000, "return_with_leftover_noise": "disable"}})");
    return g;
}

// First frame to video: the image conditions the latent.
inline nlohmann::json first_frame_graph() {
    nlohmann::json g = text_to_video_graph();
    g.erase("latent");
    g["first"] = nlohmann::json::parse(R"({"class_type": "LoadImage", "inputs": {"image": {"$input": "first_frame"}}})");
    g["i2v"] = nlohmann::json::parse(R"({"class_type": "WanImageToVideo", "inputs": {"positive": ["pos", 0],
        "negative": ["neg", 0], "vae": ["vae", 0], "width": {"$input": "width"}, "height": {"$input": "height"},
        "length": {"$derived": "inference_frames"}, "batch_size": 1, "start_image": ["first", 0]}})");
    g["sampler"]["inputs"]["positive"] = {"i2v", 0};
    g["sampler"]["inputs"]["negative"] = {"i2v", 1};
    g["sampler"]["inputs"]["latent_image"] = {"i2v", 2};
    return g;
}

inline nlohmann::ordered_json video_capabilities() {
    return nlohmann::ordered_json::parse(R"({
        "fps": 24, "dimension_step": 32, "max_pixels": 1032192,
        "resolutions": [{"id": "r720", "label": "720p", "width": 1280, "height": 736, "aspect_ratio": "16:9"}],
        "frames": {"min": 1, "max": 121, "default": 49, "step": 8},
        "frame_alignment": {"multiple": 8, "offset": 1},
        "first_frame": true, "last_frame": false, "source_video": false, "audio": false
    })");
}

inline nlohmann::ordered_json artifact(const std::string& id, const std::string& role) {
    return {{"id", id},
            {"role", role},
            {"file_name", id + ".safetensors"},
            {"size_bytes", 10},
            {"sha256", std::string(64, '0')},
            {"url", "https://example.com/" + id + ".safetensors"}};
}

inline nlohmann::ordered_json manifest() {
    nlohmann::ordered_json m = nlohmann::ordered_json::parse(R"({
        "schema_version": 1,
        "id": "local:sample-model",
        "version": "1.0.0",
        "label": "Sample model",
        "description": {"en": "A sample", "ko": "샘플"},
        "mark": "data:image/png;base64,iVBORw0KGgo=",
        "license_url": "https://example.com/license",
        "runtime": {"id": "comfyui-0.37.0-nvidia-7805f634fab5", "adapter": "comfyui-h3-v1",
                    "min_app_version": "0.80.0", "platforms": ["windows-x86_64"]},
        "hardware": {"accelerator": "nvidia", "reserve_vram_bytes": 1024, "minimum_free_vram_bytes": null},
        "artifacts": [],
        "recipes": [{"id": "t2v", "version": "1.0.0", "operation": "generate", "label": "Text to video",
                     "capabilities": {}, "defaults": {"resolution_id": "r720", "frames": 49, "seed": null},
                     "variants": [{"inputs": [], "graph": {}}, {"inputs": ["first_frame"], "graph": {}}]}]
    })");
    m["artifacts"] = {artifact("weights", "diffusion"), artifact("text", "text_encoder"), artifact("vae", "video_vae")};
    m["recipes"][0]["capabilities"] = video_capabilities();
    m["recipes"][0]["variants"][0]["graph"] = text_to_video_graph();
    m["recipes"][0]["variants"][1]["graph"] = first_frame_graph();
    return m;
}

// The first recipe and its capabilities, which most rows change.
inline nlohmann::ordered_json& recipe(nlohmann::ordered_json& m) { return m["recipes"][0]; }
inline nlohmann::ordered_json& caps(nlohmann::ordered_json& m) { return m["recipes"][0]["capabilities"]; }

inline std::string bytes(const nlohmann::ordered_json& m) { return m.dump(); }

// Whether Python's json reader, keeping every pair of every object, finds a
// key twice in one object of `text`.
inline std::string python_input_path() {
    return (std::filesystem::temp_directory_path() / ("tavik-repeats-" + std::to_string(::getpid()) + ".json")).string();
}
inline void write_file_for_python(const std::string& text) {
    std::ofstream(python_input_path(), std::ios::binary | std::ios::trunc) << text;
}
inline bool python_repeats_keys() {
    const std::string script =
        "import json,sys\n"
        "def hook(pairs):\n"
        "    keys=[k for k,_ in pairs]\n"
        "    if len(keys)!=len(set(keys)): sys.exit(3)\n"
        "    return dict(pairs)\n"
        "json.load(open(sys.argv[1]),object_pairs_hook=hook)\n";
    const std::string command = "python3 -c '" + script + "' " + python_input_path();
    const int status = std::system(command.c_str());
    std::filesystem::remove(python_input_path());
    return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

}  // namespace tavik::local_models::test
