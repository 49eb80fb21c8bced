#include "local_models/recipe_graph.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "local_models/operator_schema.hpp"
#include "local_models/package_rules.hpp"
#include "utils/json/value.hpp"

namespace tavik::local_models {
namespace {

namespace os = operator_schema;
using Json = nlohmann::json;
using Dependencies = std::map<std::string, std::vector<std::string>, std::less<>>;

struct OutputRow {
    std::string_view id;
    std::string_view class_name;
};
constexpr std::array<OutputRow, 2> kOutputNodes{{{"save_video", "SaveVideo"}, {"save_image", "SaveImage"}}};

constexpr std::array<std::string_view, 8> kVideoLatentSources{
    "WanImageToVideo",        "EmptyLTXVLatentVideo",    "MiniMaxH3ImageToVideo",    "WanInfiniteTalkToVideo",
    "TavikH3ReferenceToVideo", "EmptyHunyuanLatentVideo", "WanFirstLastFrameToVideo", "MiniMaxH3ReferenceToVideo"};

struct PassThrough {
    std::string_view class_name;
    std::string_view input;
};
constexpr std::array<PassThrough, 6> kLatentPassThrough{{{"KSamplerAdvanced", "latent_image"},
                                                         {"SamplerCustomAdvanced", "latent_image"},
                                                         {"LTXVConcatAVLatent", "video_latent"},
                                                         {"LTXVLatentUpsampler", "samples"},
                                                         {"LTXVSeparateAVLatent", "av_latent"},
                                                         {"LTXVImgToVideoInplace", "latent"}}};

constexpr std::string_view kMissingPath = "Missing output path dependency";

bool valid_node_id(std::string_view id) {
    return !id.empty() && id.size() <= 80 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The string of a one-member placeholder object {key: "…"}.
std::optional<std::string_view> placeholder(const Json& value, std::string_view key) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

bool is_request(const Json& value, std::string_view name) { return placeholder(value, "$input") == name; }

bool in_list(std::optional<std::string_view> v, std::span<const std::string_view> list) {
    return v && std::find(list.begin(), list.end(), *v) != list.end();
}

bool number_fits(const Json& value, const os::InputSpec& spec) {
    if (!value.is_number()) return false;
    const double v = value.get<double>();
    if (spec.integer && value.is_number_float() && std::trunc(v) != v) return false;
    return v >= spec.min && v <= spec.max;
}

bool clean_text(const std::string& text) { return text.size() <= 2048 && !has_control_character(text, true); }

bool number_list(const Json& value) {
    if (!value.is_string()) return false;
    const auto& s = value.get_ref<const std::string&>();
    return !s.empty() && s.size() <= 512 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '-' || c == '.';
    });
}

// Whether a value that is not a link satisfies its input's kind.
bool value_fits(const Json& value, const os::InputSpec& spec) {
    using K = os::InputKind;
    switch (spec.kind) {
        case K::Link: return false;
        case K::Choice: return value.is_string() && in_list(value.get_ref<const std::string&>(), spec.values);
        case K::Number: return number_fits(value, spec);
        case K::NumberOrRequest: return number_fits(value, spec) || is_request(value, spec.request);
        case K::Flag: return value.is_boolean();
        case K::Request: return in_list(placeholder(value, "$input"), spec.values);
        case K::OutputPrefix: return is_request(value, "output_prefix");
        case K::TextOrRequest:
            return is_request(value, spec.request) || (value.is_string() && clean_text(value.get_ref<const std::string&>()));
        case K::RequestOrDerived:
            return is_request(value, spec.request) || placeholder(value, "$derived") == spec.derived;
        case K::Derived: return placeholder(value, "$derived") == spec.derived;
        case K::Artifact: return in_list(placeholder(value, "$artifact"), spec.values);
        case K::NumberList: return number_list(value);
    }
    return false;
}

std::expected<void, std::string> check_link(const Json& graph, const Json& value, const os::InputSpec& spec,
                                            const std::string& node_id, const std::string& input,
                                            std::vector<std::string>& dependencies) {
    if (!value.is_array() || value.size() != 2) return fail("Invalid recipe link");
    if (!value[0].is_string()) return fail("Invalid source identity");
    const Json& port = value[1];
    if (!port.is_number_unsigned() && !(port.is_number_integer() && port.get<std::int64_t>() >= 0)) {
        return fail("Invalid output port");
    }
    const std::string& source = value[0].get_ref<const std::string&>();
    const auto it = graph.find(source);
    const bool named = it != graph.end() && it->is_object() && it->contains("class_type") &&
                       it->at("class_type").is_string();
    if (!named) return fail("Recipe references a missing node");
    const os::ClassSpec* source_class = os::schema(class_of(*it));
    const std::uint64_t index = port.get<std::uint64_t>();
    if (!source_class || index >= source_class->outputs.size() || source_class->outputs[index] != spec.socket) {
        return fail("Incompatible recipe link at " + node_id + "." + input);
    }
    dependencies.push_back(source);
    return {};
}

std::expected<void, std::string> check_node(const Json& graph, const std::string& id, const Json& node,
                                            Dependencies& dependencies) {
    if (!valid_node_id(id)) return fail("Invalid recipe node identity");
    if (!node.is_object()) return fail("Invalid recipe node");
    if (node.size() != 2) return fail("Recipe nodes accept only class_type and inputs");
    const auto cls = node.find("class_type");
    if (cls == node.end() || !cls->is_string()) return fail("Missing node class");
    const std::string& class_name = cls->get_ref<const std::string&>();
    const os::ClassSpec* spec = os::schema(class_name);
    if (!spec) return fail("Unsupported recipe operator: " + class_name);
    if ((class_name == "SaveVideo" && id != "save_video") || (class_name == "SaveImage" && id != "save_image")) {
        return fail("Invalid output node identity");
    }
    const auto inputs = node.find("inputs");
    if (inputs == node.end() || !inputs->is_object()) return fail("Missing node inputs");
    for (const os::InputSpec& required : spec->required) {
        if (!inputs->contains(required.name)) return fail("Missing required input on " + id);
    }
    std::vector<std::string>& deps = dependencies[id];
    for (const auto& [name, value] : inputs->items()) {
        const os::InputSpec* in = os::input_of(*spec, name);
        if (!in) return fail("Unsupported input " + id + "." + name);
        if (in->kind == os::InputKind::Link) {
            if (auto ok = check_link(graph, value, *in, id, name, deps); !ok) return ok;
        } else if (!value_fits(value, *in)) {
            return fail("Invalid recipe value at " + id + "." + name);
        }
    }
    return {};
}

// Depth-first from the output; at most one level per node, so at most 64.
std::expected<void, std::string> visit(const std::string& id, const Dependencies& dependencies,
                                       std::set<std::string>& path, std::set<std::string>& done) {
    if (done.contains(id)) return {};
    if (!path.insert(id).second) return fail("Recipe contains a cycle");
    const auto it = dependencies.find(id);
    if (it == dependencies.end()) return fail("Missing recipe dependency");
    for (const std::string& dependency : it->second) {
        if (auto ok = visit(dependency, dependencies, path, done); !ok) return ok;
    }
    path.erase(id);
    done.insert(id);
    return {};
}

std::optional<std::string_view> derived_of(const Json& node, std::string_view input) {
    const Json& inputs = node["inputs"];
    const auto it = inputs.find(input);
    if (it == inputs.end()) return std::nullopt;
    return placeholder(*it, "$derived");
}

// Follows `input` from `node`, then `image` for as long as the node reached
// is an ImageFromBatch.
std::expected<const Json*, std::string> through_batches(const Json& graph, const Json& node, std::string_view input) {
    auto next = linked_node(graph, node, input);
    while (next && class_of(**next) == "ImageFromBatch") next = linked_node(graph, **next, "image");
    return next;
}

std::expected<void, std::string> validate_output_crop(const Json& graph) {
    std::size_t crops = 0;
    std::vector<const Json*> sources;
    bool padded = false;
    for (const auto& [id, node] : graph.items()) {
        const std::string_view c = class_of(node);
        if (c == "ImageCrop") ++crops;
        if (is_video_latent_source(c)) {
            sources.push_back(&node);
            if (derived_of(node, "width") || derived_of(node, "height")) padded = true;
        }
    }
    if (!padded && crops == 0) return {};
    constexpr std::string_view kPaired = "Padded inference requires paired dimensions and one output crop";
    if (sources.size() != 1 || crops != 1) return fail(kPaired);
    const auto w = derived_of(*sources[0], "width");
    const auto h = derived_of(*sources[0], "height");
    const bool paired = (w == "half_width" && h == "half_height") || (w == "inference_width" && h == "inference_height");
    if (!paired) return fail(kPaired);

    const auto save = graph.find("save_video");
    if (save == graph.end()) return fail(kMissingPath);
    auto video = linked_node(graph, *save, "video");
    if (!video) return std::unexpected(video.error());
    if (class_of(**video) != "CreateVideo") return fail("Missing generated video output");
    constexpr std::string_view kExactCrop = "Saved video must use the exact output crop";
    auto crop = through_batches(graph, **video, "images");
    if (!crop) return std::unexpected(crop.error());
    if (class_of(**crop) != "ImageCrop") return fail(kExactCrop);
    auto decoder = through_batches(graph, **crop, "image");
    if (!decoder) return std::unexpected(decoder.error());
    if (class_of(**decoder) != "VAEDecode" && class_of(**decoder) != "VAEDecodeTiled") return fail(kExactCrop);
    auto latent = linked_node(graph, **decoder, "samples");
    for (;;) {
        if (!latent) return std::unexpected(latent.error());
        const std::string_view c = class_of(**latent);
        const auto pass = std::find_if(kLatentPassThrough.begin(), kLatentPassThrough.end(),
                                       [&](const PassThrough& p) { return p.class_name == c; });
        if (pass == kLatentPassThrough.end()) break;
        latent = linked_node(graph, **latent, pass->input);
    }
    if (!is_video_latent_source(class_of(**latent))) return fail("Output crop must follow decoded inference");
    return {};
}

bool has_class(const Json& graph, std::string_view class_name) {
    return std::any_of(graph.begin(), graph.end(), [&](const Json& node) { return class_of(node) == class_name; });
}

}  // namespace

std::string_view class_of(const Json& node) {
    if (!node.is_object()) return {};
    const auto it = node.find("class_type");
    if (it == node.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

bool is_video_latent_source(std::string_view class_name) {
    return std::find(kVideoLatentSources.begin(), kVideoLatentSources.end(), class_name) != kVideoLatentSources.end();
}

std::optional<std::string_view> output_node(const Json& graph) {
    if (!graph.is_object()) return std::nullopt;
    std::optional<std::string_view> found;
    std::size_t count = 0;
    for (const OutputRow& row : kOutputNodes) {
        if (graph.contains(row.id)) {
            found = row.id;
            ++count;
        }
    }
    if (count != 1) return std::nullopt;
    return found;
}

std::expected<const Json*, std::string> linked_node(const Json& graph, const Json& node, std::string_view input) {
    if (!node.is_object()) return fail(kMissingPath);
    const auto inputs = node.find("inputs");
    if (inputs == node.end() || !inputs->is_object()) return fail(kMissingPath);
    const auto value = inputs->find(input);
    if (value == inputs->end() || !value->is_array() || value->empty() || !(*value)[0].is_string()) {
        return fail(kMissingPath);
    }
    const auto source = graph.find((*value)[0].get_ref<const std::string&>());
    if (source == graph.end()) return fail(kMissingPath);
    return &*source;
}

std::expected<void, std::string> validate_template(const Json& graph) {
    // The size rule comes first, so nothing larger is walked.
    auto text = json::to_canonical_json(graph);
    if (!text || text->size() > kGraphByteLimit) return fail("Recipe graph is too large");
    if (!graph.is_object()) return fail("Recipe graph must be an object");
    if (graph.empty() || graph.size() > kGraphNodeLimit) return fail("Recipe graph must contain 1..64 nodes");
    Dependencies dependencies;
    for (const auto& [id, node] : graph.items()) {
        if (auto ok = check_node(graph, id, node, dependencies); !ok) return ok;
    }
    const auto output = output_node(graph);
    if (!output) return fail("Recipe must save exactly one video or image result");
    const auto row = std::find_if(kOutputNodes.begin(), kOutputNodes.end(),
                                  [&](const OutputRow& r) { return r.id == *output; });
    if (class_of(graph.at(std::string(*output))) != row->class_name) return fail("Recipe output node has the wrong operator");
    std::set<std::string> path;
    std::set<std::string> done;
    if (auto ok = visit(std::string(*output), dependencies, path, done); !ok) return ok;
    if (done.size() < graph.size()) return fail("Recipe contains unreachable nodes");
    return validate_output_crop(graph);
}

std::expected<void, std::string> validate_resolution(const Json& graph, std::uint32_t width, std::uint32_t height,
                                                     std::uint64_t max_pixels) {
    const auto bounded = [](std::uint32_t v) { return v >= 32 && v <= 16384 && v % 2 == 0; };
    if (!bounded(width) || !bounded(height)) return fail("Output dimensions must be bounded even integers");
    if (!graph.is_object()) return fail("Missing recipe nodes");
    if ((width % 32 != 0 || height % 32 != 0) && !has_class(graph, "ImageCrop")) {
        return fail("Non-grid output dimensions require an exact output crop");
    }
    const auto pad = [](std::uint64_t v) { return (v + 31) / 32 * 32; };
    const std::uint64_t cap = graph.contains("save_image")
                                  ? (has_class(graph, "MiniMaxH3ImageConditioning") ? 20000000 : 4194304)
                                  : 1032192;
    if (std::min(max_pixels, cap) < pad(width) * pad(height)) {
        return fail("Padded inference exceeds the recipe pixel budget");
    }
    return {};
}

}  // namespace tavik::local_models
