#include "local_models/package_validation.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "utils/json/value.hpp"

namespace tavik::local_models {
namespace {

constexpr std::array<std::string_view, 13> kRoles{
    "diffusion", "diffusion_low", "reference_diffusion", "text_encoder", "video_vae",   "audio_vae",     "image_vae",
    "model_patch", "talk_patch",  "audio_encoder",       "lora",         "lora_low",    "latent_upscale"};

constexpr std::size_t kMarkPayloadLimit = 524288;
constexpr std::uint64_t kTebibyte = std::uint64_t{1} << 40;

Check validate_mark(std::string_view mark) {
    std::string_view payload;
    bool prefixed = false;
    for (std::string_view prefix :
         {std::string_view("data:image/png;base64,"), std::string_view("data:image/jpeg;base64,"),
          std::string_view("data:image/webp;base64,")}) {
        if (mark.starts_with(prefix)) {
            payload = mark.substr(prefix.size());
            prefixed = true;
            break;
        }
    }
    const bool base64 = std::all_of(payload.begin(), payload.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
    if (!prefixed || payload.empty() || payload.size() > kMarkPayloadLimit || !base64) {
        return fail("Package mark must be a bounded raster data URI");
    }
    return {};
}

Check validate_app_version(const PackageRuntime& runtime, std::string_view app_version) {
    auto minimum = version(runtime.min_app_version);
    if (!minimum) return std::unexpected(minimum.error());
    auto app = version(app_version);
    if (!app) return std::unexpected(app.error());
    if (*app < *minimum) return fail("Package requires a compatible app/runtime adapter");
    return {};
}

// Whether the recipe's capabilities admit one variant input.
bool supported_input(const std::string& input, const RecipeCapabilities& c) {
    if (input == "first_frame") return c.first_frame;
    if (input == "last_frame") return c.last_frame;
    if (input == "source_video") return c.source_video;
    if (auto n = reference_index(input)) return *n <= c.reference_images.value_or(0);
    if (auto n = reference_audio_index(input)) return *n <= c.reference_audios.value_or(0);
    if (auto n = reference_video_index(input)) return *n <= c.reference_videos.value_or(0);
    return false;
}

Check validate_recipe(const PackageRecipe& recipe, std::string_view adapter) {
    if (auto v = version(recipe.version); !v) return std::unexpected(v.error());
    if (auto ok = text(recipe.label, 200); !ok) return ok;
    const bool operation_ok = is_image_adapter(adapter)
                                  ? recipe.operation == "generate_image"
                                  : recipe.operation == "generate" || recipe.operation == "restyle";
    if (!operation_ok) return fail("Unknown recipe operation");
    const RecipeCapabilities& c = recipe.capabilities;
    if (auto ok = validate_capabilities(c); !ok) return ok;
    if (auto ok = validate_adapter_capabilities(adapter, c); !ok) return ok;
    if (auto ok = validate_defaults(recipe.defaults, c); !ok) return ok;
    if (recipe.variants.empty() || recipe.variants.size() > recipe_variant_limit(c)) {
        return fail("Invalid recipe variant count");
    }
    std::set<std::vector<std::string>> input_sets;
    for (const RecipeVariant& variant : recipe.variants) {
        if (auto ok = unique_ids(variant.inputs); !ok) return ok;
        for (const std::string& input : variant.inputs) {
            if (!supported_input(input, c)) return fail("Variant requires an unsupported input");
        }
        std::vector<std::string> sorted = variant.inputs;
        std::sort(sorted.begin(), sorted.end());
        const bool graph_ok = variant.graph.is_object() && !variant.graph.empty() && variant.graph.size() <= 256;
        if (!input_sets.insert(std::move(sorted)).second || !graph_ok) {
            return fail("Invalid or duplicate recipe variant");
        }
    }
    return {};
}

std::vector<std::string> ids_of(const auto& records) {
    std::vector<std::string> ids;
    ids.reserve(records.size());
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

}  // namespace

std::expected<ModelPackage, std::string> parse_package(std::string_view bytes, std::string_view app_version) {
    if (bytes.size() > kPackageByteLimit) return fail("Package exceeds byte limit");
    auto package = json::from_text<ModelPackage>(bytes);
    if (!package) return std::unexpected(package.error().to_string());
    if (auto ok = validate_package(*package, app_version); !ok) return std::unexpected(std::move(ok.error()));
    return std::move(*package);
}

Check validate_package(const ModelPackage& p, std::string_view app_version) {
    if (p.schema_version != 1) return fail("Unsupported package schema");
    if (auto ok = validate_model_id(p.id); !ok) return ok;
    if (auto v = version(p.version); !v) return std::unexpected(v.error());
    if (auto ok = text(p.label, 200); !ok) return ok;
    if (auto ok = text(p.description.en, 8192); !ok) return ok;
    if (auto ok = text(p.description.ko, 8192); !ok) return ok;
    if (auto ok = validate_mark(p.mark); !ok) return ok;
    if (auto ok = https_url(p.license_url); !ok) return ok;
    if (auto ok = validate_id(p.runtime.id); !ok) return ok;
    if (!is_known_adapter(p.runtime.adapter)) return fail("Package requires a compatible app/runtime adapter");
    if (auto ok = validate_app_version(p.runtime, app_version); !ok) return ok;
    if (p.runtime.platforms.empty() || p.runtime.platforms.size() > 16) return fail("Invalid runtime platforms");
    if (auto ok = unique_ids(p.runtime.platforms); !ok) return ok;
    if (auto ok = validate_id(p.hardware.accelerator); !ok) return ok;
    for (const auto& bound : {p.hardware.reserve_vram_bytes, p.hardware.minimum_free_vram_bytes}) {
        if (bound && *bound > kTebibyte) return fail("Invalid hardware bounds");
    }
    if (p.artifacts.empty() || p.artifacts.size() > 128 || p.recipes.empty() || p.recipes.size() > 64) {
        return fail("Invalid package artifact/recipe count");
    }
    if (auto ok = unique_ids(ids_of(p.artifacts)); !ok) return ok;
    for (const PackageArtifact& a : p.artifacts) {
        if (std::find(kRoles.begin(), kRoles.end(), a.role) == kRoles.end()) return fail("Unknown artifact role");
        if (auto ok = validate_file_name(a.file_name); !ok) return ok;
        if (auto ok = validate_digest(a.sha256); !ok) return ok;
        if (a.size_bytes < 1 || a.size_bytes > kTebibyte) return fail("Invalid artifact size");
        if (auto ok = https_url(a.url); !ok) return ok;
    }
    if (auto ok = unique_ids(ids_of(p.recipes)); !ok) return ok;
    for (const PackageRecipe& recipe : p.recipes) {
        if (auto ok = validate_recipe(recipe, p.runtime.adapter); !ok) return ok;
    }
    return {};
}

}  // namespace tavik::local_models
