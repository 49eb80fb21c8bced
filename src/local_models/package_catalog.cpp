#include "local_models/package_catalog.hpp"

#include <algorithm>
#include <set>

#include "local_models/recipe_graph.hpp"
#include "local_models/runtime_manifest.hpp"

namespace tavik::local_models {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kConditioning = "Omni reference conditioning requires its reviewed adapter and Ref2VA weights";

const Json* inputs_of(const Json& node) {
    if (!node.is_object()) return nullptr;
    const auto it = node.find("inputs");
    return it != node.end() && it->is_object() ? &*it : nullptr;
}

// The string member `key` of a placeholder-like object value.
std::optional<std::string_view> member_string(const Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

bool is_media_input(std::string_view name) {
    return name == "first_frame" || name == "last_frame" || name == "source_video" || reference_index(name) ||
           reference_audio_index(name) || reference_video_index(name);
}

bool is_reference_input(std::string_view name) {
    return reference_index(name) || reference_audio_index(name) || reference_video_index(name);
}

bool loads_reference_weights(const Json& graph) {
    return std::any_of(graph.begin(), graph.end(), [](const Json& node) {
        if (class_of(node) != "UNETLoader") return false;
        const Json* in = inputs_of(node);
        if (!in) return false;
        const auto it = in->find("unet_name");
        return it != in->end() && member_string(*it, "$artifact") == "reference_diffusion";
    });
}

bool has_extended_reference_node(const Json& graph) {
    return std::any_of(graph.begin(), graph.end(), [](const Json& node) {
        const std::string_view c = class_of(node);
        if (c != "TavikH3ReferenceToVideo" && c != "MiniMaxH3ReferenceToVideo") return false;
        const Json* in = inputs_of(node);
        if (!in) return false;
        for (const auto& [key, value] : in->items()) {
            const std::string_view k = key;
            if (k.starts_with("ref_videos.") || k.starts_with("ref_audios.") || k.starts_with("ref_video_audios.") ||
                k == "ref_images.ref_image_8" || k == "ref_images.ref_image_9") {
                return true;
            }
        }
        return false;
    });
}

bool contains_class(const Json& graph, std::string_view c) {
    return std::any_of(graph.begin(), graph.end(), [&](const Json& node) { return class_of(node) == c; });
}

Check check_runtime(const ModelPackage& p) {
    const runtime_manifest::RuntimeManifest* runtime = runtime_manifest::find(p.runtime.id);
    const bool ok = runtime &&
                    std::find(runtime->adapters.begin(), runtime->adapters.end(), p.runtime.adapter) !=
                        runtime->adapters.end() &&
                    std::find(p.runtime.platforms.begin(), p.runtime.platforms.end(), "windows-x86_64") !=
                        p.runtime.platforms.end() &&
                    p.hardware.accelerator == "nvidia";
    if (!ok) return fail("This app cannot execute the package's runtime requirements");
    return {};
}

bool profile_fits(std::string_view adapter, const RecipeCapabilities& c, std::string_view operation) {
    if (is_image_adapter(adapter)) {
        return operation == "generate_image" && c.fps == 1 && c.dimension_step == 32 && c.frames.min == 1 &&
               c.frames.max == 1 && c.frames.default_frames == 1 && c.frames.step == 1 &&
               c.frame_alignment.multiple == 1 && c.frame_alignment.offset == 0 && !c.first_frame && !c.last_frame &&
               !c.source_video && !c.audio && !c.reference_audios && !c.reference_videos;
    }
    const auto& a = c.frame_alignment;
    return (c.fps == 16 || c.fps == 24 || c.fps == 25) &&
           (c.dimension_step == 2 || c.dimension_step == 16 || c.dimension_step == 32 || c.dimension_step == 64) &&
           c.frames.max <= 3600 &&
           ((a.multiple == 17 && a.offset == 5) || (a.multiple == 8 && a.offset == 1) || (a.multiple == 4 && a.offset == 1));
}

Check check_variant(const ModelPackage& p, const PackageRecipe& recipe, const RecipeVariant& variant) {
    const std::string_view adapter = p.runtime.adapter;
    const Json& graph = variant.graph;
    if (!graph.is_object()) return fail("Missing graph");
    const bool weights = loads_reference_weights(graph);
    const bool references = std::any_of(variant.inputs.begin(), variant.inputs.end(),
                                        [](const std::string& i) { return is_reference_input(i); });
    const bool extended = has_extended_reference_node(graph);
    const bool omni = adapter == kOmniAdapter;
    if (omni ? references != weights : weights || extended) return fail(kConditioning);
    const bool reviewed = contains_class(graph, "TavikH3ReferenceToVideo");
    if ((omni && references) ? !reviewed : reviewed) return fail(kConditioning);
    if (contains_class(graph, "MiniMaxH3ImageConditioning") != (adapter == "comfyui-h3-image-v1")) {
        return fail("Recipe conditioning requires a different runtime adapter");
    }
    if (auto ok = validate_template(graph); !ok) return ok;
    for (const RecipeResolution& r : recipe.capabilities.resolutions) {
        if (auto ok = validate_resolution(graph, r.width, r.height, recipe.capabilities.max_pixels); !ok) return ok;
    }
    std::set<std::string_view> used;
    for (const auto& [id, node] : graph.items()) {
        const Json* in = inputs_of(node);
        if (!in) return fail("Missing node inputs");
        for (const auto& [key, value] : in->items()) {
            if (!value.is_object()) continue;
            if (const auto name = member_string(value, "$input"); name && is_media_input(*name)) used.insert(*name);
            if (const auto role = member_string(value, "$artifact")) {
                const bool available = std::any_of(p.artifacts.begin(), p.artifacts.end(),
                                                   [&](const PackageArtifact& a) { return a.role == *role; });
                if (!available) return fail("Recipe artifact role is unavailable");
            }
        }
    }
    const std::set<std::string_view> declared(variant.inputs.begin(), variant.inputs.end());
    if (used != declared) return fail("Recipe media requirements disagree with its graph");
    if (output_node(graph) != (is_image_adapter(adapter) ? "save_image" : "save_video")) {
        return fail("Recipe output disagrees with its adapter");
    }
    return {};
}

}  // namespace

Check validate_executable_package(const ModelPackage& p) {
    if (auto ok = check_runtime(p); !ok) return ok;
    for (const PackageRecipe& recipe : p.recipes) {
        if (auto ok = validate_adapter_capabilities(p.runtime.adapter, recipe.capabilities); !ok) return ok;
        if (!profile_fits(p.runtime.adapter, recipe.capabilities, recipe.operation)) {
            return fail("Recipe requires an unsupported adapter capability");
        }
        for (const RecipeVariant& variant : recipe.variants) {
            if (auto ok = check_variant(p, recipe, variant); !ok) return ok;
        }
    }
    return {};
}

Check validate_package_path(std::string_view path) {
    constexpr std::string_view kRoute = "/v0/local-models/packages/";
    constexpr std::string_view kMessage = "Package must use the server's local model package route";
    if (path.size() < kRoute.size() || !path.starts_with(kRoute)) return fail(kMessage);
    if (!path.ends_with(".json") || path.size() > 512) return fail(kMessage);
    std::string_view rest = path.substr(1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return fail(kMessage);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '/' || c == '_';
    });
    if (!plain) return fail(kMessage);
    return {};
}

}  // namespace tavik::local_models
