#include "local_models/package_configuration.hpp"

#include <algorithm>
#include <cmath>

#include "local_models/package_catalog.hpp"
#include "local_models/package_rules.hpp"
#include "utils/json/value.hpp"

namespace tavik::local_models::package_configuration {
namespace {

using Json = nlohmann::json;

std::string_view operation_name(LocalVideoOperation op) {
    switch (op) {
        case LocalVideoOperation::Generate: return "generate";
        case LocalVideoOperation::Restyle: return "restyle";
        case LocalVideoOperation::GenerateImage: return "generate_image";
    }
    return "generate";
}

Json duration_bounds(const ReferenceDurationBounds& d) { return {{"min", d.min}, {"max", d.max}, {"total", d.total}}; }

}  // namespace

StoreResult<Json> configuration(const PackageStore& store, LocalVideoOperation operation,
                                const std::optional<std::string>& model_id,
                                const std::optional<LocalLibrarySelection>& selection) {
    auto registry = store.snapshot();
    if (!registry) return std::unexpected(registry.error());
    const LocalLibrarySelection chosen = selection.value_or(LocalLibrarySelection{});

    const Configuration* config = nullptr;
    if (chosen.configuration_id) {
        const auto it = std::find_if(registry->configurations.begin(), registry->configurations.end(),
                                     [&](const Configuration& c) { return c.id == *chosen.configuration_id; });
        if (it == registry->configurations.end()) return fail("Local model configuration was removed");
        config = &*it;
    }
    const auto matches = [&](const Installation& i) {
        if (config && model_id) return i.model_id == *model_id && config->model_id == *model_id;
        if (config) return i.model_id == config->model_id;
        if (model_id) return i.model_id == *model_id;
        return true;
    };
    const auto inst = std::find_if(registry->installations.begin(), registry->installations.end(), matches);
    if (inst == registry->installations.end()) return fail("Install or link this local model in Settings");

    std::string digest;
    if (config) {
        digest = config->base_package_digest;
    } else if (inst->active_digest) {
        digest = *inst->active_digest;
    } else {
        return fail("Finish preparing this local model");
    }
    if ((chosen.package_digest && *chosen.package_digest != digest) ||
        (config && chosen.configuration_revision && *chosen.configuration_revision != config->revision)) {
        return fail("Local model configuration changed; select its current version");
    }
    auto package = store.read_package(digest);
    if (!package) return std::unexpected(package.error());
    if (auto ok = validate_executable_package(*package); !ok) return std::unexpected(ok.error());

    const std::optional<std::string> wanted = config ? std::optional(config->recipe_id) : chosen.recipe_id;
    const std::string_view op = operation_name(operation);
    const auto recipe = std::find_if(package->recipes.begin(), package->recipes.end(), [&](const PackageRecipe& r) {
        return r.operation == op && (!wanted || r.id == *wanted);
    });
    if (recipe == package->recipes.end()) return fail("This package does not support the selected operation");

    const RecipeCapabilities& caps = recipe->capabilities;
    const RecipeDefaults& defaults = config ? config->defaults : recipe->defaults;
    Json out = Json::object();
    out["operation"] = op;
    out["modelId"] = package->id;
    out["label"] = package->label;
    out["mark"] = package->mark;
    out["supportedPlatform"] = false;
    out["fps"] = caps.fps;
    out["generatesAudio"] = caps.audio;
    out["supportsFirstFrame"] = caps.first_frame;
    out["supportsLastFrame"] = caps.last_frame;
    out["maxReferenceImages"] = caps.reference_images.value_or(0);
    out["maxReferenceAudios"] = caps.reference_audios.value_or(0);
    out["maxReferenceVideos"] = caps.reference_videos.value_or(0);
    Json combinations = Json::array();
    for (const RecipeVariant& v : recipe->variants) combinations.push_back(v.inputs);
    out["inputCombinations"] = std::move(combinations);
    Json resolutions = Json::array();
    for (const RecipeResolution& r : caps.resolutions) {
        resolutions.push_back(
            {{"id", r.id}, {"label", r.label}, {"width", r.width}, {"height", r.height}, {"aspectRatio", r.aspect_ratio}});
    }
    out["resolutions"] = std::move(resolutions);
    const double seconds = static_cast<double>(defaults.frames) / static_cast<double>(caps.fps);
    out["frameCounts"] = Json::array(
        {{{"frames", defaults.frames}, {"durationSeconds", std::isfinite(seconds) ? Json(seconds) : Json(nullptr)}}});
    auto written_defaults = json::to_value(defaults);
    if (!written_defaults) return std::unexpected(written_defaults.error().to_string());
    out["defaults"] = std::move(*written_defaults);
    out["library"] = {{"packageDigest", digest},
                      {"recipeId", recipe->id},
                      {"configurationId", config ? Json(config->id) : Json(nullptr)},
                      {"configurationRevision", config ? Json(config->revision) : Json(nullptr)}};
    if (caps.max_total_references) out["maxTotalReferences"] = *caps.max_total_references;
    if (caps.reference_video_seconds) out["referenceVideoSeconds"] = duration_bounds(*caps.reference_video_seconds);
    if (caps.reference_audio_seconds) out["referenceAudioSeconds"] = duration_bounds(*caps.reference_audio_seconds);
    const std::string& adapter = package->runtime.adapter;
    if (adapter == kOmniAdapter) out["referencePromptStyle"] = "h3_omni";
    if (caps.frames.min != caps.frames.max) {
        out["duration"] = {{"minFrames", caps.frames.min},
                           {"maxFrames", caps.frames.max},
                           {"defaultFrames", defaults.frames},
                           {"stepFrames", caps.frames.step}};
    }
    if (operation == LocalVideoOperation::GenerateImage) {
        out["referencePromptStyle"] = adapter == "comfyui-h3-image-v1" ? "picture_tag" : "image_tag";
    }
    return out;
}

}  // namespace tavik::local_models::package_configuration
