#pragma once
// The two small enumerations of the local model catalogue that other records
// write into their JSON: what a local generation does, and the role of one
// model file among the files of a local model.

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
