#include "local_models/operator_schema.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace tavik::local_models::operator_schema {
namespace {

using S = Socket;
using Names = std::span<const std::string_view>;

constexpr InputSpec link(std::string_view name, Socket socket) { return {.name = name, .socket = socket}; }
constexpr InputSpec integer(std::string_view name, double min, double max) {
    return {.name = name, .kind = InputKind::Number, .min = min, .max = max, .integer = true};
}
constexpr InputSpec number(std::string_view name, double min, double max) {
    return {.name = name, .kind = InputKind::Number, .min = min, .max = max};
}
constexpr InputSpec integer_or_request(std::string_view name, double min, double max, std::string_view request) {
    return {.name = name, .kind = InputKind::NumberOrRequest, .min = min, .max = max, .integer = true,
            .request = request};
}
constexpr InputSpec choice(std::string_view name, Names values) {
    return {.name = name, .kind = InputKind::Choice, .values = values};
}
constexpr InputSpec request(std::string_view name, Names values) {
    return {.name = name, .kind = InputKind::Request, .values = values};
}
constexpr InputSpec request_or_derived(std::string_view name, std::string_view request, std::string_view derived) {
    return {.name = name, .kind = InputKind::RequestOrDerived, .request = request, .derived = derived};
}
constexpr InputSpec derived(std::string_view name, std::string_view value) {
    return {.name = name, .kind = InputKind::Derived, .derived = value};
}
constexpr InputSpec artifact(std::string_view name, Names roles) {
    return {.name = name, .kind = InputKind::Artifact, .values = roles};
}
constexpr InputSpec text_or_request(std::string_view name, std::string_view request) {
    return {.name = name, .kind = InputKind::TextOrRequest, .request = request};
}
constexpr InputSpec output_prefix(std::string_view name) { return {.name = name, .kind = InputKind::OutputPrefix}; }
constexpr InputSpec flag(std::string_view name) { return {.name = name, .kind = InputKind::Flag}; }
constexpr InputSpec number_list(std::string_view name) { return {.name = name, .kind = InputKind::NumberList}; }
constexpr InputSpec links(std::string_view prefix, Socket socket, std::uint8_t first, std::uint8_t last) {
    return {.name = prefix, .socket = socket, .first = first, .last = last};
}

// Choices and placeholder names.
constexpr std::string_view kSeed[] = {"seed"};
constexpr std::string_view kWidth[] = {"width"};
constexpr std::string_view kHeight[] = {"height"};
constexpr std::string_view kPrompt[] = {"prompt"};
constexpr std::string_view kFrames[] = {"frames"};
constexpr std::string_view kReferenceAudios[] = {"reference_audio_1", "reference_audio_2", "reference_audio_3"};
constexpr std::string_view kImages[] = {"first_frame",  "last_frame",   "reference_1",  "reference_2",
                                        "reference_3",  "reference_4",  "reference_5",  "reference_6",
                                        "reference_7",  "reference_8",  "reference_9",  "reference_10",
                                        "reference_11", "reference_12", "reference_13", "reference_14",
                                        "reference_15", "reference_16"};
constexpr std::string_view kVideos[] = {"source_video", "reference_video_1", "reference_video_2", "reference_video_3"};
constexpr std::string_view kEuler[] = {"euler"};
constexpr std::string_view kSimple[] = {"simple"};
constexpr std::string_view kSchedulers[] = {"simple", "normal", "beta"};
constexpr std::string_view kSamplers[] = {"res_multistep", "euler", "euler_ancestral"};
constexpr std::string_view kAdvancedSamplers[] = {"euler", "euler_ancestral", "res_multistep"};
constexpr std::string_view kEnable[] = {"enable", "disable"};
constexpr std::string_view kMp4[] = {"mp4"};
constexpr std::string_view kH264[] = {"h264"};
constexpr std::string_view kAuto[] = {"auto"};
constexpr std::string_view kDefault[] = {"default"};
constexpr std::string_view kSrgb[] = {"sRGB"};
constexpr std::string_view kClipTypes[] = {"minimax", "qwen_image", "wan", "ltxv"};
constexpr std::string_view kSpeakers[] = {"single_speaker", "two_speakers"};
constexpr std::string_view kRefImageSize[] = {"match", "max"};
constexpr std::string_view kEmpty[] = {""};
constexpr std::string_view kVaeRoles[] = {"video_vae", "audio_vae", "image_vae"};
constexpr std::string_view kTextEncoder[] = {"text_encoder"};
constexpr std::string_view kDiffusionRoles[] = {"diffusion", "diffusion_low", "reference_diffusion"};
constexpr std::string_view kDiffusion[] = {"diffusion"};
constexpr std::string_view kPatchRoles[] = {"model_patch", "talk_patch"};
constexpr std::string_view kAudioEncoderRole[] = {"audio_encoder"};
constexpr std::string_view kAudioVae[] = {"audio_vae"};
constexpr std::string_view kLoraRoles[] = {"lora", "lora_low"};
constexpr std::string_view kLatentUpscale[] = {"latent_upscale"};

// The inputs of each class, required then optional.
constexpr InputSpec kCannyIn[] = {link("image", S::Image), number("low_threshold", 0, 1), number("high_threshold", 0, 1)};
constexpr InputSpec kKSamplerIn[] = {link("model", S::Model),          request("seed", kSeed),
                                     integer("steps", 1, 100),         number("cfg", 0, 30),
                                     choice("sampler_name", kEuler),   choice("scheduler", kSimple),
                                     link("positive", S::Conditioning), link("negative", S::Conditioning),
                                     link("latent_image", S::Latent),  number("denoise", 0, 1)};
constexpr InputSpec kCfgGuiderIn[] = {link("model", S::Model), link("positive", S::Conditioning),
                                      link("negative", S::Conditioning), number("cfg", 0, 100)};
constexpr InputSpec kImageCropIn[] = {link("image", S::Image), request("width", kWidth), request("height", kHeight),
                                      derived("x", "crop_x"), derived("y", "crop_y")};
constexpr InputSpec kLoadAudioIn[] = {request("audio", kReferenceAudios)};
constexpr InputSpec kLoadImageIn[] = {request("image", kImages)};
constexpr InputSpec kLoadVideoIn[] = {request("file", kVideos)};
constexpr InputSpec kSaveImageIn[] = {link("images", S::Image), output_prefix("filename_prefix")};
constexpr InputSpec kSaveVideoIn[] = {link("video", S::Video), output_prefix("filename_prefix"),
                                      choice("format", kMp4), choice("format.codec", kH264),
                                      choice("format.codec.encoding", kAuto)};
constexpr InputSpec kVaeDecodeIn[] = {link("samples", S::Latent), link("vae", S::Vae)};
constexpr InputSpec kVaeLoaderIn[] = {artifact("vae_name", kVaeRoles)};
constexpr InputSpec kClipLoaderIn[] = {artifact("clip_name", kTextEncoder), choice("type", kClipTypes),
                                       choice("device", kDefault)};
constexpr InputSpec kUnetLoaderIn[] = {artifact("unet_name", kDiffusionRoles), choice("weight_dtype", kDefault)};
constexpr InputSpec kBasicGuiderIn[] = {link("model", S::Model), link("conditioning", S::Conditioning)};
constexpr InputSpec kCreateVideoIn[] = {link("images", S::Image), integer("fps", 1, 240)};
constexpr InputSpec kCreateVideoOpt[] = {link("audio", S::Audio), integer("bit_depth", 8, 8),
                                         choice("color_space", kSrgb)};
constexpr InputSpec kRandomNoiseIn[] = {integer_or_request("noise_seed", 0, 10000, "seed")};
constexpr InputSpec kManualSigmasIn[] = {number_list("sigmas")};
constexpr InputSpec kBasicSchedulerIn[] = {link("model", S::Model), choice("scheduler", kSchedulers),
                                           integer("steps", 1, 100), number("denoise", 0, 1)};
constexpr InputSpec kClipTextEncodeIn[] = {link("clip", S::Clip), text_or_request("text", "prompt")};
constexpr InputSpec kImageFromBatchIn[] = {link("image", S::Image), integer("batch_index", 0, 0),
                                           request("length", kFrames)};
constexpr InputSpec kKSamplerSelectIn[] = {choice("sampler_name", kSamplers)};
constexpr InputSpec kLtxvPreprocessIn[] = {link("image", S::Image), integer("img_compression", 0, 100)};
constexpr InputSpec kVaeDecodeTiledIn[] = {link("samples", S::Latent),        link("vae", S::Vae),
                                           integer("tile_size", 64, 4096),    integer("overlap", 0, 4096),
                                           integer("temporal_size", 8, 4096), integer("temporal_overlap", 4, 4096)};
constexpr InputSpec kWanImageToVideoIn[] = {
    link("positive", S::Conditioning),
    link("negative", S::Conditioning),
    link("vae", S::Vae),
    request_or_derived("width", "width", "inference_width"),
    request_or_derived("height", "height", "inference_height"),
    derived("length", "inference_frames"),
    integer("batch_size", 1, 1)};
constexpr InputSpec kStartImageOpt[] = {link("start_image", S::Image)};
constexpr InputSpec kEmptyLatentImageIn[] = {request("width", kWidth), request("height", kHeight),
                                             integer("batch_size", 1, 1)};
constexpr InputSpec kKSamplerAdvancedIn[] = {link("model", S::Model),
                                             choice("add_noise", kEnable),
                                             integer_or_request("noise_seed", 0, 10000, "seed"),
                                             integer("steps", 1, 100),
                                             number("cfg", 0, 100),
                                             choice("sampler_name", kAdvancedSamplers),
                                             choice("scheduler", kSchedulers),
                                             link("positive", S::Conditioning),
                                             link("negative", S::Conditioning),
                                             link("latent_image", S::Latent),
                                             integer("start_at_step", 0, 100),
                                             integer("end_at_step", 0, 10000),
                                             choice("return_with_leftover_noise", kEnable)};
constexpr InputSpec kLtxvConditioningIn[] = {link("positive", S::Conditioning), link("negative", S::Conditioning),
                                             number("frame_rate", 1, 240)};
constexpr InputSpec kModelPatchLoaderIn[] = {artifact("name", kPatchRoles)};
constexpr InputSpec kModelSamplingSd3In[] = {link("model", S::Model), number("shift", 0, 100)};
constexpr InputSpec kQwenImage21CacheIn[] = {link("model", S::Model), choice("device", kAuto),
                                             choice("dtype", kDefault)};
constexpr InputSpec kLtxvDualCfgGuiderIn[] = {link("model", S::Model), link("positive", S::Conditioning),
                                              link("negative", S::Conditioning), number("video_cfg", 0, 100),
                                              number("audio_cfg", 0, 100)};
constexpr InputSpec kMiniMaxH3AddGuideIn[] = {link("positive", S::Conditioning), link("latent", S::Latent),
                                              derived("frame_idx", "last_frame_index"), link("vae", S::Vae),
                                              link("image", S::Image)};
constexpr InputSpec kTrimAudioDurationIn[] = {link("audio", S::Audio), number("start_index", 0, 0),
                                              derived("duration", "duration_seconds")};
constexpr InputSpec kAudioEncoderEncodeIn[] = {link("audio_encoder", S::AudioEncoder), link("audio", S::Audio)};
constexpr InputSpec kAudioEncoderLoaderIn[] = {artifact("audio_encoder_name", kAudioEncoderRole)};
constexpr InputSpec kGetVideoComponentsIn[] = {link("video", S::Video)};
constexpr InputSpec kLtxvAudioVaeDecodeIn[] = {link("samples", S::Latent), link("audio_vae", S::Vae)};
constexpr InputSpec kLtxvAudioVaeLoaderIn[] = {artifact("ckpt_name", kAudioVae)};
constexpr InputSpec kLtxvConcatAvLatentIn[] = {link("video_latent", S::Latent), link("audio_latent", S::Latent)};
constexpr InputSpec kConditioningZeroOutIn[] = {link("conditioning", S::Conditioning)};
constexpr InputSpec kLtxvLatentUpsamplerIn[] = {link("samples", S::Latent),
                                                link("upscale_model", S::LatentUpscaleModel), link("vae", S::Vae)};
constexpr InputSpec kLoraLoaderModelOnlyIn[] = {link("model", S::Model), artifact("lora_name", kLoraRoles),
                                                number("strength_model", -10, 10)};
constexpr InputSpec kEmptyLtxvLatentVideoIn[] = {request_or_derived("width", "width", "half_width"),
                                                 request_or_derived("height", "height", "half_height"),
                                                 derived("length", "inference_frames"), integer("batch_size", 1, 1)};
constexpr InputSpec kLtxvEmptyLatentAudioIn[] = {derived("frames_number", "inference_frames"),
                                                 number("frame_rate", 1, 240), integer("batch_size", 1, 1),
                                                 link("audio_vae", S::Vae)};
constexpr InputSpec kLtxvSeparateAvLatentIn[] = {link("av_latent", S::Latent)};
constexpr InputSpec kLtxvImgToVideoInplaceIn[] = {link("vae", S::Vae), link("image", S::Image),
                                                  link("latent", S::Latent), number("strength", 0, 1), flag("bypass")};
constexpr InputSpec kMiniMaxH3ImageToVideoIn[] = {link("clip", S::Clip),
                                                  link("vae", S::Vae),
                                                  request("prompt", kPrompt),
                                                  request_or_derived("width", "width", "inference_width"),
                                                  request_or_derived("height", "height", "inference_height"),
                                                  derived("length", "inference_frames")};
constexpr InputSpec kMiniMaxH3ImageToVideoOpt[] = {link("first_frame", S::Image), link("last_frame", S::Image)};
constexpr InputSpec kSamplerCustomAdvancedIn[] = {link("noise", S::Noise), link("guider", S::Guider),
                                                  link("sampler", S::Sampler), link("sigmas", S::Sigmas),
                                                  link("latent_image", S::Latent)};
constexpr InputSpec kTextEncodeQwenImage21In[] = {link("clip", S::Clip), request("prompt", kPrompt),
                                                  choice("negative_prompt", kEmpty), integer("resolution", 0, 4096)};
constexpr InputSpec kTextEncodeQwenImage21Opt[] = {link("vae", S::Vae), links("images.image_", S::Image, 1, 7)};
constexpr InputSpec kLtxavTextEncoderLoaderIn[] = {artifact("text_encoder", kTextEncoder),
                                                   artifact("ckpt_name", kDiffusion), choice("device", kDefault)};
constexpr InputSpec kWanInfiniteTalkToVideoIn[] = {choice("mode", kSpeakers),
                                                   link("model", S::Model),
                                                   link("model_patch", S::ModelPatch),
                                                   link("positive", S::Conditioning),
                                                   link("negative", S::Conditioning),
                                                   link("vae", S::Vae),
                                                   request_or_derived("width", "width", "inference_width"),
                                                   request_or_derived("height", "height", "inference_height"),
                                                   derived("length", "inference_frames"),
                                                   link("audio_encoder_output_1", S::AudioEncoderOutput),
                                                   integer("motion_frame_count", 1, 33),
                                                   number("audio_scale", -10, 10)};
constexpr InputSpec kWanInfiniteTalkToVideoOpt[] = {link("start_image", S::Image), link("previous_frames", S::Image)};
constexpr InputSpec kEmptyHunyuanLatentVideoIn[] = {request_or_derived("width", "width", "inference_width"),
                                                    request_or_derived("height", "height", "inference_height"),
                                                    derived("length", "inference_frames"),
                                                    integer("batch_size", 1, 1)};
constexpr InputSpec kReferenceToVideoIn[] = {link("clip", S::Clip), request("prompt", kPrompt),
                                             request_or_derived("width", "width", "inference_width"),
                                             request_or_derived("height", "height", "inference_height"),
                                             derived("length", "inference_frames")};
constexpr InputSpec kReferenceToVideoOpt[] = {link("vae", S::Vae),
                                              link("audio_vae", S::Vae),
                                              choice("ref_image_size", kRefImageSize),
                                              links("ref_images.ref_image_", S::Image, 0, 8),
                                              links("ref_videos.ref_video_", S::Image, 0, 2),
                                              links("ref_video_audios.ref_video_audio_", S::Audio, 0, 2),
                                              links("ref_audios.ref_audio_", S::Audio, 0, 2)};
constexpr InputSpec kLatentUpscaleModelLoaderIn[] = {artifact("model_name", kLatentUpscale)};
constexpr InputSpec kFirstLastOpt[] = {link("start_image", S::Image), link("end_image", S::Image)};
constexpr InputSpec kMiniMaxH3ImageConditioningIn[] = {link("clip", S::Clip), request("prompt", kPrompt),
                                                       request("width", kWidth), request("height", kHeight)};
constexpr InputSpec kMiniMaxH3ImageConditioningOpt[] = {link("vae", S::Vae), links("images.image_", S::Image, 1, 16)};
constexpr InputSpec kFunControlNetApplyIn[] = {link("model", S::Model),         link("model_patch", S::ModelPatch),
                                               link("vae", S::Vae),             link("control_video", S::Image),
                                               number("strength", 0, 2),        number("start_percent", 0, 1),
                                               number("end_percent", 0, 1)};

// Outputs.
constexpr Socket kModel[] = {S::Model};
constexpr Socket kClip[] = {S::Clip};
constexpr Socket kVae[] = {S::Vae};
constexpr Socket kConditioning[] = {S::Conditioning};
constexpr Socket kTwoConditionings[] = {S::Conditioning, S::Conditioning};
constexpr Socket kConditioningsLatent[] = {S::Conditioning, S::Conditioning, S::Latent};
constexpr Socket kConditioningLatent[] = {S::Conditioning, S::Latent};
constexpr Socket kLatent[] = {S::Latent};
constexpr Socket kTwoLatents[] = {S::Latent, S::Latent};
constexpr Socket kNoise[] = {S::Noise};
constexpr Socket kGuider[] = {S::Guider};
constexpr Socket kSampler[] = {S::Sampler};
constexpr Socket kSigmas[] = {S::Sigmas};
constexpr Socket kImage[] = {S::Image};
constexpr Socket kImageMask[] = {S::Image, S::Mask};
constexpr Socket kAudio[] = {S::Audio};
constexpr Socket kVideo[] = {S::Video};
constexpr Socket kModelPatch[] = {S::ModelPatch};
constexpr Socket kVideoComponents[] = {S::Image, S::Audio, S::Float};
constexpr Socket kTalk[] = {S::Model, S::Conditioning, S::Conditioning, S::Latent, S::Int};
constexpr Socket kAudioEncoder[] = {S::AudioEncoder};
constexpr Socket kAudioEncoderOutput[] = {S::AudioEncoderOutput};
constexpr Socket kLatentUpscaleModel[] = {S::LatentUpscaleModel};

constexpr std::span<const InputSpec> kNone{};
constexpr std::span<const Socket> kNoOutputs{};

constexpr ClassSpec kClasses[] = {
    {"Canny", kCannyIn, kNone, kImage},
    {"KSampler", kKSamplerIn, kNone, kLatent},
    {"CFGGuider", kCfgGuiderIn, kNone, kGuider},
    {"ImageCrop", kImageCropIn, kNone, kImage},
    {"LoadAudio", kLoadAudioIn, kNone, kAudio},
    {"LoadImage", kLoadImageIn, kNone, kImageMask},
    {"LoadVideo", kLoadVideoIn, kNone, kVideo},
    {"SaveImage", kSaveImageIn, kNone, kNoOutputs},
    {"SaveVideo", kSaveVideoIn, kNone, kNoOutputs},
    {"VAEDecode", kVaeDecodeIn, kNone, kImage},
    {"VAELoader", kVaeLoaderIn, kNone, kVae},
    {"CLIPLoader", kClipLoaderIn, kNone, kClip},
    {"UNETLoader", kUnetLoaderIn, kNone, kModel},
    {"BasicGuider", kBasicGuiderIn, kNone, kGuider},
    {"CreateVideo", kCreateVideoIn, kCreateVideoOpt, kVideo},
    {"RandomNoise", kRandomNoiseIn, kNone, kNoise},
    {"ManualSigmas", kManualSigmasIn, kNone, kSigmas},
    {"BasicScheduler", kBasicSchedulerIn, kNone, kSigmas},
    {"CLIPTextEncode", kClipTextEncodeIn, kNone, kConditioning},
    {"ImageFromBatch", kImageFromBatchIn, kNone, kImage},
    {"KSamplerSelect", kKSamplerSelectIn, kNone, kSampler},
    {"LTXVPreprocess", kLtxvPreprocessIn, kNone, kImage},
    {"VAEDecodeAudio", kVaeDecodeIn, kNone, kAudio},
    {"VAEDecodeTiled", kVaeDecodeTiledIn, kNone, kImage},
    {"WanImageToVideo", kWanImageToVideoIn, kStartImageOpt, kConditioningsLatent},
    {"EmptyLatentImage", kEmptyLatentImageIn, kNone, kLatent},
    {"KSamplerAdvanced", kKSamplerAdvancedIn, kNone, kLatent},
    {"LTXVConditioning", kLtxvConditioningIn, kNone, kTwoConditionings},
    {"ModelPatchLoader", kModelPatchLoaderIn, kNone, kModelPatch},
    {"ModelSamplingSD3", kModelSamplingSd3In, kNone, kModel},
    {"QwenImage21Cache", kQwenImage21CacheIn, kNone, kModel},
    {"LTXVDualCFGGuider", kLtxvDualCfgGuiderIn, kNone, kGuider},
    {"MiniMaxH3AddGuide", kMiniMaxH3AddGuideIn, kNone, kConditioning},
    {"TrimAudioDuration", kTrimAudioDurationIn, kNone, kAudio},
    {"AudioEncoderEncode", kAudioEncoderEncodeIn, kNone, kAudioEncoderOutput},
    {"AudioEncoderLoader", kAudioEncoderLoaderIn, kNone, kAudioEncoder},
    {"GetVideoComponents", kGetVideoComponentsIn, kNone, kVideoComponents},
    {"LTXVAudioVAEDecode", kLtxvAudioVaeDecodeIn, kNone, kAudio},
    {"LTXVAudioVAELoader", kLtxvAudioVaeLoaderIn, kNone, kVae},
    {"LTXVConcatAVLatent", kLtxvConcatAvLatentIn, kNone, kLatent},
    {"ConditioningZeroOut", kConditioningZeroOutIn, kNone, kConditioning},
    {"LTXVLatentUpsampler", kLtxvLatentUpsamplerIn, kNone, kLatent},
    {"LoraLoaderModelOnly", kLoraLoaderModelOnlyIn, kNone, kModel},
    {"EmptyLTXVLatentVideo", kEmptyLtxvLatentVideoIn, kNone, kLatent},
    {"LTXVEmptyLatentAudio", kLtxvEmptyLatentAudioIn, kNone, kLatent},
    {"LTXVSeparateAVLatent", kLtxvSeparateAvLatentIn, kNone, kTwoLatents},
    {"LTXVImgToVideoInplace", kLtxvImgToVideoInplaceIn, kNone, kLatent},
    {"MiniMaxH3ImageToVideo", kMiniMaxH3ImageToVideoIn, kMiniMaxH3ImageToVideoOpt, kConditioningLatent},
    {"SamplerCustomAdvanced", kSamplerCustomAdvancedIn, kNone, kTwoLatents},
    {"TextEncodeQwenImage21", kTextEncodeQwenImage21In, kTextEncodeQwenImage21Opt, kConditioningsLatent},
    {"LTXAVTextEncoderLoader", kLtxavTextEncoderLoaderIn, kNone, kClip},
    {"WanInfiniteTalkToVideo", kWanInfiniteTalkToVideoIn, kWanInfiniteTalkToVideoOpt, kTalk},
    {"EmptyHunyuanLatentVideo", kEmptyHunyuanLatentVideoIn, kNone, kLatent},
    {"TavikH3ReferenceToVideo", kReferenceToVideoIn, kReferenceToVideoOpt, kConditioningLatent},
    {"LatentUpscaleModelLoader", kLatentUpscaleModelLoaderIn, kNone, kLatentUpscaleModel},
    {"WanFirstLastFrameToVideo", kWanImageToVideoIn, kFirstLastOpt, kConditioningsLatent},
    {"MiniMaxH3ReferenceToVideo", kReferenceToVideoIn, kReferenceToVideoOpt, kConditioningLatent},
    {"MiniMaxH3ImageConditioning", kMiniMaxH3ImageConditioningIn, kMiniMaxH3ImageConditioningOpt,
     kConditioningLatent},
    {"MiniMaxH3FunControlNetApply", kFunControlNetApplyIn, kNone, kModel},
};

// The table is fixed; a class named twice would make the second row dead.
constexpr bool names_unique() {
    for (std::size_t i = 0; i < std::size(kClasses); ++i) {
        for (std::size_t j = i + 1; j < std::size(kClasses); ++j) {
            if (kClasses[i].name == kClasses[j].name) return false;
        }
    }
    return true;
}
static_assert(names_unique(), "each operator class appears once");

}  // namespace

bool InputSpec::names(std::string_view input) const {
    if (!is_family()) return input == name;
    if (!input.starts_with(name)) return false;
    const std::string_view n = input.substr(name.size());
    if (n.empty() || n.size() > 2 || (n.size() > 1 && n.front() == '0')) return false;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
    return ec == std::errc() && end == n.data() + n.size() && v >= first && v <= last;
}

const ClassSpec* schema(std::string_view class_name) {
    for (const ClassSpec& c : kClasses) {
        if (c.name == class_name) return &c;
    }
    return nullptr;
}

const InputSpec* input_of(const ClassSpec& spec, std::string_view input) {
    for (const auto& list : {spec.required, spec.optional}) {
        for (const InputSpec& in : list) {
            if (in.names(input)) return &in;
        }
    }
    return nullptr;
}

}  // namespace tavik::local_models::operator_schema
