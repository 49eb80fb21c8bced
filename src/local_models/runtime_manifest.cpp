#include "local_models/runtime_manifest.hpp"

#include <array>
#include <string>

namespace tavik::local_models::runtime_manifest {
namespace {

constexpr std::string_view kLegacyAdapters[] = {"comfyui-h3-v1", "comfyui-image-v1"};
constexpr std::string_view kH3ImageAdapters[] = {"comfyui-h3-image-v1", "comfyui-h3-omni-v1"};

constexpr std::string_view kArchiveName = "ComfyUI_windows_portable_nvidia.7z";

ArtifactDownloadSpec archive(std::string_view release, std::string_view sha256, std::uint64_t size) {
    std::string url(kReleaseHost);
    url.append("/Comfy-Org/ComfyUI/releases/download/").append(release).append("/").append(kArchiveName);
    return {std::move(url), std::string(kArchiveName), std::string(sha256), size};
}

// Sizes in bytes; the digests are not taken here (see the header).
constexpr RuntimeFile kLegacyFiles[] = {
    {"python_embeded/python.exe", {}, 105696},
    {"python_embeded/python313.dll", {}, 6132448},
    {"python_embeded/python3.dll", {}, 72416},
    {"python_embeded/python313._pth", {}, 98},
    {"ComfyUI/main.py", {}, 25024},
    {"ComfyUI/server.py", {}, 66260},
    {"ComfyUI/comfyui_version.py", {}, 131},
    {"ComfyUI/requirements.txt", {}, 568},
    {"ComfyUI/comfy_extras/nodes_minimax_h3.py", {}, 31155},
    {"ComfyUI/comfy_extras/nodes_qwen.py", {}, 12122},
    {"ComfyUI/comfy_extras/nodes_wan.py", {}, 89359},
    {"ComfyUI/comfy_extras/nodes_lt.py", {}, 60821},
    {"ComfyUI/comfy_extras/nodes_lt_audio.py", {}, 7979},
    {"ComfyUI/comfy_extras/nodes_lt_upsampler.py", {}, 2540},
    {"ComfyUI/comfy_extras/nodes_audio_encoder.py", {}, 3251},
};
constexpr RuntimeFile kH3ImageFiles[] = {
    {"python_embeded/python.exe", {}, 105696},
    {"python_embeded/python313.dll", {}, 6132448},
    {"python_embeded/python3.dll", {}, 72416},
    {"python_embeded/python313._pth", {}, 98},
    {"ComfyUI/main.py", {}, 31468},
    {"ComfyUI/server.py", {}, 72477},
    {"ComfyUI/comfyui_version.py", {}, 131},
    {"ComfyUI/requirements.txt", {}, 565},
    {"ComfyUI/comfy_extras/nodes_minimax_h3.py", {}, 41624},
    {"ComfyUI/comfy_extras/nodes_qwen.py", {}, 12122},
    {"ComfyUI/comfy_extras/nodes_wan.py", {}, 92654},
    {"ComfyUI/comfy_extras/nodes_lt.py", {}, 60812},
    {"ComfyUI/comfy_extras/nodes_lt_audio.py", {}, 7979},
    {"ComfyUI/comfy_extras/nodes_lt_upsampler.py", {}, 2540},
    {"ComfyUI/comfy_extras/nodes_audio_encoder.py", {}, 3251},
};

#define TAVIK_SITE_PACKAGES "python_embeded/Lib/site-packages/"
constexpr std::string_view kLegacyLicenses[] = {
    "ComfyUI/LICENSE",
    "python_embeded/LICENSE.txt",
    TAVIK_SITE_PACKAGES "comfyui_workflow_templates-0.11.66.dist-info/licenses/LICENSE",
    TAVIK_SITE_PACKAGES "comfy_kitchen-0.2.35.dist-info/licenses/LICENSE",
    TAVIK_SITE_PACKAGES "comfy_kitchen-0.2.35.dist-info/licenses/NOTICE",
    TAVIK_SITE_PACKAGES "comfy_aimdo-0.5.5.dist-info/licenses/LICENSE",
    TAVIK_SITE_PACKAGES "av-18.1.0.dist-info/licenses/LICENSE.txt",
    TAVIK_SITE_PACKAGES "torch-2.13.0+cu130.dist-info/licenses/LICENSE",
};
constexpr std::string_view kH3ImageLicenses[] = {
    "ComfyUI/LICENSE",
    "python_embeded/LICENSE.txt",
    TAVIK_SITE_PACKAGES "comfyui_workflow_templates-0.11.105.dist-info/licenses/LICENSE",
    TAVIK_SITE_PACKAGES "comfy_kitchen-0.2.41.dist-info/licenses/LICENSE",
    TAVIK_SITE_PACKAGES "comfy_kitchen-0.2.41.dist-info/licenses/NOTICE",
    TAVIK_SITE_PACKAGES "comfy_aimdo-0.6.0.dist-info/licenses/LICENSE",
    TAVIK_SITE_PACKAGES "av-19.0.2.dist-info/licenses/LICENSE.txt",
    TAVIK_SITE_PACKAGES "torch-2.14.1+cu130.dist-info/licenses/LICENSE",
};
#undef TAVIK_SITE_PACKAGES

}  // namespace

ArtifactDownloadSpec runtime_download_spec() {
    return archive("v0.37.0", "7805f634fab51f63a238aaf0cfe2a9833bb7c86ddfc8400a60919f44460d7d65", 1925204508ULL);
}

namespace h3_image {
ArtifactDownloadSpec download_spec() {
    return archive("v0.45.0", "60c12e8c7af778047ad0413722dd3dc0f6ca773a41cbf5cb229ee9bc92c44a6f", 2071479423ULL);
}
}  // namespace h3_image

// A runtime id is "comfyui-", the version, "-nvidia-" and the first twelve
// characters of the archive's SHA-256.
const RuntimeManifest LEGACY{"comfyui-0.37.0-nvidia-7805f634fab5", kLegacyAdapters, &runtime_download_spec,
                             kLegacyFiles, kLegacyLicenses};
const RuntimeManifest H3_IMAGE{"comfyui-0.45.0-nvidia-60c12e8c7af7", kH3ImageAdapters, &h3_image::download_spec,
                               kH3ImageFiles, kH3ImageLicenses};

const RuntimeManifest* find(std::string_view runtime_id) {
    for (const RuntimeManifest* m : {&LEGACY, &H3_IMAGE}) {
        if (m->id == runtime_id) return m;
    }
    return nullptr;
}

}  // namespace tavik::local_models::runtime_manifest
