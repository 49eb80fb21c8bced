#pragma once
// One valid model package manifest, as an ordered JSON tree so that a test
// can change one thing and dump the bytes with the keys where they were.

#include <string>

#include <nlohmann/json.hpp>

namespace tavik::local_models::test {

inline nlohmann::ordered_json video_capabilities() {
    return nlohmann::ordered_json::parse(R"({
        "fps": 24, "dimension_step": 32, "max_pixels": 1032192,
        "resolutions": [{"id": "r720", "label": "720p", "width": 1280, "height": 736, "aspect_ratio": "16:9"}],
        "frames": {"min": 1, "max": 121, "default": 49, "step": 8},
        "frame_alignment": {"multiple": 8, "offset": 1},
        "first_frame": true, "last_frame": false, "source_video": false, "audio": false
    })");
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
        "artifacts": [{"id": "weights", "role": "diffusion", "file_name": "weights.safetensors", "size_bytes": 10,
                       "sha256": "0000000000000000000000000000000000000000000000000000000000000000",
                       "url": "https://example.com/weights.safetensors"}],
        "recipes": [{"id": "t2v", "version": "1.0.0", "operation": "generate", "label": "Text to video",
                     "capabilities": {}, "defaults": {"resolution_id": "r720", "frames": 49, "seed": null},
                     "variants": [{"inputs": [], "graph": {"save_video": {"class_type": "SaveVideo", "inputs": {}}}},
                                  {"inputs": ["first_frame"], "graph": {"save_video": {"class_type": "SaveVideo", "inputs": {}}}}]}]
    })");
    m["recipes"][0]["capabilities"] = video_capabilities();
    return m;
}

inline std::string bytes(const nlohmann::ordered_json& m) { return m.dump(); }

}  // namespace tavik::local_models::test
