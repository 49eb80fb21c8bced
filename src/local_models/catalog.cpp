#include "local_models/catalog.hpp"

#include <array>
#include <string>

namespace tavik::local_models::catalog {
namespace {

using R = ModelRole;

constexpr std::array<ModelArtifact, 7> kBuiltin{{
    {"h3-diffusion-int8", "minimax_h3_fl2va_pruned_int8_convrot.safetensors",
     "e889202c41dafb67b10d67b97f0d8541508036a6090af23425a5c2615d03c47a",
     "diffusion_models/minimax_h3_fl2va_pruned_int8_convrot.safetensors", 20970379616ULL, R::Diffusion},
    {"h3-diffusion-fp8", "minimax_h3_fl2va_pruned_fp8_scaled.safetensors",
     "12944c1f7791637e7de12208aef04da82bd26b95271b1b47d817364315ade993",
     "diffusion_models/minimax_h3_fl2va_pruned_fp8_scaled.safetensors", 20958205608ULL, R::Diffusion},
    {"h3-text-int8", "qwen3vl_32b_minimax_h3_int8_convrot.safetensors",
     "bc2ced0fbea64757fa9acddccfc0b3f4819d1dcf1da6c124d690d368be283923",
     "text_encoders/qwen3vl_32b_minimax_h3_int8_convrot.safetensors", 27141342152ULL, R::TextEncoder},
    {"h3-text-nvfp4", "qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors",
     "35a88d51044231fe332301d7a62aa81e3f2cba62febeb446e2c1e3e0ef76f2c6",
     "text_encoders/qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors", 15687142551ULL, R::TextEncoder},
    {"h3-video-vae", "minimax_h3_video_vae_fp16.safetensors",
     "7c1f131492e7eddacaac9069a61b81bdd39de5cc96561e677c5eab1cdce5e522", "vae/minimax_h3_video_vae_fp16.safetensors",
     5207808496ULL, R::VideoVae},
    {"h3-audio-vae", "minimax_h3_audio_vae_fp32.safetensors",
     "8e505d95dd1561d47abd43d4238fd40d9bb1ae9e147ed0a4cba778d76ae4db48", "vae/minimax_h3_audio_vae_fp32.safetensors",
     605254808ULL, R::AudioVae},
    {"h3-control-patch-int8", "minimax_h3_fun_controlnet_union_pruned_int8_convrot.safetensors",
     "9c645c0a308c8af361efd43b409710f6f8fec0db297c29503e141a84991fed0c",
     "model_patches/minimax_h3_fun_controlnet_union_pruned_int8_convrot.safetensors", 2296635360ULL, R::ModelPatch},
}};

// The file name is always the last component of the repository path.
constexpr bool names_match_paths() {
    for (const ModelArtifact& a : kBuiltin) {
        if (!a.repository_path.ends_with(a.file_name) ||
            a.repository_path[a.repository_path.size() - a.file_name.size() - 1] != '/') {
            return false;
        }
    }
    return true;
}
static_assert(names_match_paths());

}  // namespace

std::span<const ModelArtifact> builtin_artifacts() { return kBuiltin; }

std::optional<ArtifactDownloadSpec> h3_download_spec(std::string_view artifact_id) {
    for (const ModelArtifact& a : kBuiltin) {
        if (a.id != artifact_id) continue;
        std::string url(kModelHost);
        url.append("/").append(kModelRepository).append("/resolve/").append(kModelRevision).append("/");
        url.append(a.repository_path);
        return ArtifactDownloadSpec{std::move(url), std::string(a.file_name), std::string(a.sha256), a.size_bytes};
    }
    return std::nullopt;
}

}  // namespace tavik::local_models::catalog
