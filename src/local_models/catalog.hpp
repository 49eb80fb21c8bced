#pragma once
// The two small enumerations of the local model catalogue that other records
// write into their JSON: what a local generation does, and the role of one
// model file among the files of a local model.

#include <optional>
#include <span>
#include <string_view>

#include "local_models/download.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_models {

enum class LocalVideoOperation { Generate, Restyle, GenerateImage };

// The same names tag package artifacts, the built-in download table and the
// prepared components of the model preparation.
enum class ModelRole {
    Diffusion,
    DiffusionLow,
    ReferenceDiffusion,
    TextEncoder,
    VideoVae,
    AudioVae,
    ModelPatch,
    ImageVae,
    TalkPatch,
    AudioEncoder,
    Lora,
    LoraLow,
    LatentUpscale,
};

// One file of the built-in model, pinned by size and SHA-256.
struct ModelArtifact {
    std::string_view id;
    std::string_view file_name;
    std::string_view sha256;
    std::string_view repository_path;  // inside the pinned model repository
    std::uint64_t size_bytes = 0;
    ModelRole role = ModelRole::Diffusion;
};

namespace catalog {

// The pinned model repository and its fixed revision on the model-file host.
inline constexpr std::string_view kModelHost = "https://huggingface.co";
inline constexpr std::string_view kModelRepository = "Comfy-Org/MiniMax-H3";
inline constexpr std::string_view kModelRevision = "a98869194787969724c7425d95d0ed73ce9202af";

// The seven files of the built-in model, in table order.
std::span<const ModelArtifact> builtin_artifacts();
// The download of one row, by its exact id; none for any other text.
std::optional<ArtifactDownloadSpec> h3_download_spec(std::string_view artifact_id);

}  // namespace catalog

}  // namespace tavik::local_models

// Also read as the object form with the name as its one key and null as its
// value, as every enumeration of the layer is.
template <>
struct tavik::json::Codec<tavik::local_models::LocalVideoOperation>
    : tavik::json::Enum<tavik::local_models::LocalVideoOperation, "LocalVideoOperation"> {
    using O = tavik::local_models::LocalVideoOperation;
    static constexpr auto variants = names<O>(
        {{O::Generate, "generate"}, {O::Restyle, "restyle"}, {O::GenerateImage, "generate_image"}});
};

// Only ever written: manifests read roles as strings and check them by name,
// so that an unknown role is the validator's message, not a reading error.
template <>
struct tavik::json::Codec<tavik::local_models::ModelRole>
    : tavik::json::Enum<tavik::local_models::ModelRole, "ModelRole"> {
    using M = tavik::local_models::ModelRole;
    static constexpr auto variants = names<M>({
        {M::Diffusion, "diffusion"},
        {M::DiffusionLow, "diffusion_low"},
        {M::ReferenceDiffusion, "reference_diffusion"},
        {M::TextEncoder, "text_encoder"},
        {M::VideoVae, "video_vae"},
        {M::AudioVae, "audio_vae"},
        {M::ModelPatch, "model_patch"},
        {M::ImageVae, "image_vae"},
        {M::TalkPatch, "talk_patch"},
        {M::AudioEncoder, "audio_encoder"},
        {M::Lora, "lora"},
        {M::LoraLow, "lora_low"},
        {M::LatentUpscale, "latent_upscale"},
    });
};
