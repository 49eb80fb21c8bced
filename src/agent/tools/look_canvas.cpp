#include "agent/tools/look_canvas.hpp"

#include <system_error>

#include "utils/read_file.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::look_canvas {

namespace fs = std::filesystem;

namespace {

// A space graph is a few megabytes at most; a sidecar a few kilobytes.
constexpr std::uintmax_t kMaxSpaceGraphBytes = std::uintmax_t{64} << 20;
constexpr std::uintmax_t kMaxSidecarBytes = std::uintmax_t{4} << 20;
constexpr std::size_t kOverlayLines = 12;
constexpr std::size_t kOverlayLineChars = 200;

constexpr const char* kRenderingMessage = "Composite is rendering; look again after the composite is ready";
constexpr const char* kNotInCacheMessage = "Composite result must be a PNG or MP4 in this project's composite cache";

fs::path canvas_media(const fs::path& root) { return root / ".tavik" / "ai-studio" / "media"; }

bool canvas_is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<fs::path> canvas_canonical(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

// Both canonical: `path` is `folder` or below it.
bool canvas_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// A member of the wrong type counts as absent.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const nlohmann::json* member_of_type(const nlohmann::json& object, const char* key, nlohmann::json::value_t type) {
    const nlohmann::json* value = member(object, key);
    return value && value->type() == type ? value : nullptr;
}

const nlohmann::json* canvas_array(const nlohmann::json& object, const char* key) {
    return member_of_type(object, key, nlohmann::json::value_t::array);
}

bool string_equals(const nlohmann::json& object, const char* key, std::string_view text) {
    const nlohmann::json* value = member(object, key);
    return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

const nlohmann::json* canvas_pages(const nlohmann::json& document) {
    if (const nlohmann::json* pages = canvas_array(document, "pages")) return pages;
    return canvas_array(document, "tabs");
}

std::string first_chars(std::string_view text, std::size_t chars) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == chars) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::optional<nlohmann::json> canvas_read_json(const fs::path& file, std::uintmax_t max_bytes) {
    auto text = utils::read_file_bytes(file, max_bytes);
    if (!text) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace

bool is_plain_file_stem(std::string_view text) {
    if (text.empty() || text.front() == '.') return false;
    if (text.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
    const fs::path path{std::string(text)};
    auto it = path.begin();
    if (it == path.end() || it->native() != text) return false;
    return ++it == path.end() && text != "..";
}

std::optional<fs::path> canvas_result_file(const fs::path& root, std::string_view id) {
    if (!is_plain_file_stem(id)) return std::nullopt;
    std::vector<const char*> folders = {"results", "frames"};
    if (std::string_view(id).starts_with("layer-composite-")) folders.push_back("sources");
    for (const char* folder : folders) {
        for (const char* extension : {"png", "jpg", "jpeg", "webp", "mp4", "mov", "webm"}) {
            const fs::path candidate = canvas_media(root) / folder / (std::string(id) + "." + extension);
            if (canvas_is_file(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::string_view origin_label(CanvasOrigin origin) {
    return origin == CanvasOrigin::TavikGenerated ? "tavik_generated" : "user_imported";
}

std::optional<std::pair<fs::path, CanvasOrigin>> canvas_video_file(const fs::path& root, std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view stem = name;
    if (stem.size() > 3 && stem.ends_with(".mp4")) stem.remove_suffix(4);
    std::string_view clip_id = stem;
    if (clip_id.size() >= 5 && clip_id.starts_with("clip-")) clip_id.remove_prefix(5);
    const fs::path result = canvas_media(root) / "results" / (std::string(stem) + ".mp4");
    if (canvas_is_file(result)) return std::pair{result, CanvasOrigin::TavikGenerated};
    const fs::path clip = canvas_media(root) / "clips" / ("clip-" + std::string(clip_id) + ".mp4");
    if (canvas_is_file(clip)) return std::pair{clip, CanvasOrigin::UserImported};
    return std::nullopt;
}

std::optional<fs::path> ai_studio_result_file(const fs::path& root, std::string_view id,
                                              const std::vector<std::string_view>& extensions) {
    if (!is_plain_file_stem(id)) return std::nullopt;
    for (const std::string_view extension : extensions) {
        const fs::path candidate = canvas_media(root) / "results" / (std::string(id) + "." + std::string(extension));
        if (canvas_is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

const nlohmann::json* graph_containing(const nlohmann::json& document, std::string_view id) {
    const nlohmann::json* pages = canvas_pages(document);
    if (!pages) return nullptr;
    for (const nlohmann::json& page : *pages) {
        const nlohmann::json* graph = member(page, "graph");
        if (!graph) continue;
        const nlohmann::json* nodes = canvas_array(*graph, "nodes");
        if (!nodes) continue;
        for (const nlohmann::json& node : *nodes) {
            if (string_equals(node, "id", id) && string_equals(node, "kind", "overlay-composite")) return graph;
        }
    }
    return nullptr;
}

std::optional<CompositeOutcome> canvas_composite_result_in_document(const fs::path& root,
                                                                    const nlohmann::json& document,
                                                                    std::string_view id) {
    if (!is_plain_file_stem(id)) return std::nullopt;
    const nlohmann::json* graph = graph_containing(document, id);
    if (!graph) return std::nullopt;
    const nlohmann::json* nodes = canvas_array(*graph, "nodes");
    for (const nlohmann::json& node : *nodes) {
        if (!string_equals(node, "id", id)) continue;
        const nlohmann::json* data = member(node, "data");
        const nlohmann::json* render = data ? member(*data, "render") : nullptr;
        const nlohmann::json empty = nlohmann::json::object();
        const nlohmann::json& r = render ? *render : empty;
        if (string_equals(r, "status", "failed")) {
            const nlohmann::json* error = member(r, "error");
            const std::string why = error && error->is_string() ? error->get<std::string>() : "원인을 확인할 수 없습니다";
            return CompositeFailure{"합성 실패: " + why};
        }
        const nlohmann::json* path = member(r, "path");
        if (!string_equals(r, "status", "ready") || !path || !path->is_string()) {
            return CompositeFailure{kRenderingMessage};
        }
        const fs::path stored{path->get<std::string>()};
        const std::optional<fs::path> file = canvas_canonical(stored);
        if (!file) return CompositeFailure{"Composite result is missing; render it again before looking"};
        const std::optional<fs::path> cache = canvas_canonical(canvas_media(root) / "composites");
        if (!cache) return CompositeFailure{"Composite result cache is missing"};
        // The document names the file; a link in its place could lead
        // anywhere, so the stored path itself must not be one.
        std::error_code ec;
        const bool linked = fs::is_symlink(fs::symlink_status(stored, ec));
        const fs::path extension = file->extension();
        if (linked || !canvas_inside(*file, *cache) || *file == *cache || !canvas_is_file(*file) ||
            (extension != ".png" && extension != ".mp4")) {
            return CompositeFailure{kNotInCacheMessage};
        }
        return *file;
    }
    return std::nullopt;
}

std::optional<nlohmann::json> read_space_graph(const fs::path& root) {
    return canvas_read_json(root / ".tavik" / "ai-studio" / "space-graph.json", kMaxSpaceGraphBytes);
}

std::optional<CompositeOutcome> canvas_composite_result(const fs::path& root, std::string_view id) {
    if (!is_plain_file_stem(id)) return std::nullopt;
    const std::optional<nlohmann::json> document = read_space_graph(root);
    if (!document) return std::nullopt;
    return canvas_composite_result_in_document(root, *document, id);
}

std::vector<std::string> canvas_composite_lines_in_document(const fs::path& root, const nlohmann::json& document,
                                                            std::string_view id) {
    (void)root;  // overlay HTML documents under Graphics are not read yet
    std::vector<std::string> gathered;
    const nlohmann::json* graph = graph_containing(document, id);
    if (!graph) return {};
    const nlohmann::json* nodes = canvas_array(*graph, "nodes");
    const nlohmann::json* edges = canvas_array(*graph, "edges");
    if (!nodes || !edges) return {};
    for (const nlohmann::json& edge : *edges) {
        if (!string_equals(edge, "toNodeId", id) || !string_equals(edge, "kind", "reference")) continue;
        const nlohmann::json* from = member(edge, "fromNodeId");
        if (!from) continue;
        for (const nlohmann::json& node : *nodes) {
            const nlohmann::json* node_id = member(node, "id");
            if (!node_id || *node_id != *from || !string_equals(node, "kind", "text-overlay")) continue;
            const nlohmann::json* data = member(node, "data");
            const nlohmann::json* spec = data ? member(*data, "spec") : nullptr;
            const nlohmann::json* items = spec ? canvas_array(*spec, "items") : nullptr;
            if (items) {
                for (const nlohmann::json& item : *items) {
                    const nlohmann::json* text = member(item, "text");
                    if (text && text->is_string()) gathered.push_back(text->get<std::string>());
                }
            }
            break;
        }
        if (gathered.size() >= kOverlayLines) break;
    }
    std::vector<std::string> lines;
    for (const std::string& line : gathered) {
        const std::string_view trimmed = utils::trim_unicode_space(line);
        if (trimmed.empty()) continue;
        lines.push_back(first_chars(trimmed, kOverlayLineChars));
        if (lines.size() == kOverlayLines) break;
    }
    return lines;
}

std::vector<std::string> canvas_composite_lines(const fs::path& root, std::string_view id) {
    const std::optional<nlohmann::json> document = read_space_graph(root);
    if (!document) return {};
    return canvas_composite_lines_in_document(root, *document, id);
}

std::vector<std::pair<fs::path, std::string>> canvas_result_references(const fs::path& root, const fs::path& result) {
    std::vector<std::pair<fs::path, std::string>> out;
    const std::optional<fs::path> media = canvas_canonical(canvas_media(root));
    if (!media) return out;
    fs::path sidecar = result;
    sidecar.replace_extension("json");
    const std::optional<nlohmann::json> recipe = canvas_read_json(sidecar, kMaxSidecarBytes);
    if (!recipe) return out;
    const nlohmann::json* r = member(*recipe, "recipe");
    const nlohmann::json* inputs = r ? canvas_array(*r, "inputs") : nullptr;
    if (!inputs) return out;
    for (const nlohmann::json& input : *inputs) {
        if (!string_equals(input, "kind", "image")) continue;
        const nlohmann::json* file_path = member(input, "filePath");
        if (!file_path || !file_path->is_string()) continue;
        const std::optional<fs::path> picture = canvas_canonical(file_path->get<std::string>());
        if (!picture) continue;
        const nlohmann::json* name = member(input, "fileName");
        if (canvas_inside(*picture, *media) && canvas_is_file(*picture)) {
            out.emplace_back(*picture, name && name->is_string() ? name->get<std::string>() : "reference");
        }
    }
    return out;
}

namespace image {

namespace {

nlohmann::json look_args_for(std::string_view id) { return nlohmann::json{{"query", std::string(id)}}; }

// The first element of `list` whose `key` equals `wanted` (JSON equality).
const nlohmann::json* first_with(const nlohmann::json& list, const char* key, const nlohmann::json* wanted) {
    if (!wanted) return nullptr;
    for (const nlohmann::json& entry : list) {
        const nlohmann::json* value = member(entry, key);
        if (value && *value == *wanted) return &entry;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> image_selector(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const nlohmann::json* only = nullptr;
    std::string key;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (it->is_null()) continue;
        if (only) return std::nullopt;
        only = &*it;
        key = it.key();
    }
    if (!only || (key != "media_id" && key != "task_id") || !only->is_string()) return std::nullopt;
    const std::string id(utils::trim_unicode_space(only->get_ref<const std::string&>()));
    if (!is_plain_file_stem(id)) return std::nullopt;
    return id;
}

bool background_task_matches(const nlohmann::json& node, std::string_view task_id) {
    const nlohmann::json* data = member(node, "data");
    if (!data) return false;
    const nlohmann::json* chosen = nullptr;
    if (string_equals(node, "kind", "media-source")) {
        const nlohmann::json* placeholder = member(*data, "placeholder");
        if (placeholder && *placeholder == true) return false;
        chosen = member(*data, "generation");
    } else if (string_equals(node, "kind", "image-generator") || string_equals(node, "kind", "video-generator")) {
        const nlohmann::json* attempts = canvas_array(*data, "attempts");
        if (attempts && !attempts->empty()) {
            const nlohmann::json* attempt = first_with(*attempts, "id", member(*data, "activeAttemptId"));
            if (!attempt) attempt = &attempts->front();
            const nlohmann::json* outputs = canvas_array(*attempt, "outputs");
            if (!outputs) return false;
            chosen = first_with(*outputs, "id", member(*data, "activeOutputId"));
            if (!chosen) {
                for (const nlohmann::json& output : *outputs) {
                    if (string_equals(output, "status", "completed")) {
                        chosen = &output;
                        break;
                    }
                }
            }
            if (!chosen && !outputs->empty()) chosen = &outputs->front();
        } else {
            const nlohmann::json* results = canvas_array(*data, "results");
            if (!results) return false;
            chosen = first_with(*results, "id", member(*data, "exposedResultId"));
            if (!chosen && !results->empty()) chosen = &results->front();
        }
    }
    return chosen && string_equals(*chosen, "taskId", task_id);
}

std::vector<std::string> composite_ids(const nlohmann::json& nodes, const nlohmann::json& edges,
                                       std::string_view task_id) {
    std::vector<std::string> out;
    if (!nodes.is_array() || !edges.is_array()) return out;
    for (const nlohmann::json& node : nodes) {
        if (!string_equals(node, "kind", "overlay-composite")) continue;
        const nlohmann::json* id = member(node, "id");
        if (!id || !id->is_string()) continue;
        const nlohmann::json* primary = nullptr;
        for (const nlohmann::json& edge : edges) {
            if (member(edge, "toNodeId") && *member(edge, "toNodeId") == *id && string_equals(edge, "kind", "primary") &&
                string_equals(edge, "toPortId", "primary")) {
                primary = &edge;
                break;
            }
        }
        if (!primary) continue;
        const nlohmann::json* background = first_with(nodes, "id", member(*primary, "fromNodeId"));
        if (!background) continue;
        bool has_text = false;
        for (const nlohmann::json& edge : edges) {
            if (!(member(edge, "toNodeId") && *member(edge, "toNodeId") == *id && string_equals(edge, "kind", "reference") &&
                  string_equals(edge, "toPortId", "overlay"))) {
                continue;
            }
            const nlohmann::json* from = first_with(nodes, "id", member(edge, "fromNodeId"));
            if (from && string_equals(*from, "kind", "text-overlay")) has_text = true;
        }
        if (has_text && background_task_matches(*background, task_id)) out.push_back(id->get<std::string>());
    }
    return out;
}

std::optional<LookArgs> composite_image_args(const nlohmann::json& document, std::string_view id) {
    if (graph_containing(document, id)) return LookArgs{look_args_for(id)};
    const nlohmann::json* pages = canvas_pages(document);
    if (!pages) return std::nullopt;
    std::vector<std::string> found;
    const nlohmann::json none = nlohmann::json::array();
    for (const nlohmann::json& page : *pages) {
        const nlohmann::json* graph = member(page, "graph");
        const nlohmann::json* nodes = graph ? canvas_array(*graph, "nodes") : nullptr;
        const nlohmann::json* edges = graph ? canvas_array(*graph, "edges") : nullptr;
        for (std::string& composite : composite_ids(nodes ? *nodes : none, edges ? *edges : none, id)) {
            found.push_back(std::move(composite));
        }
    }
    if (found.empty()) return std::nullopt;
    if (found.size() > 1) return LookArgs{std::string("Background belongs to more than one composite; use the target composite id")};
    if (!is_plain_file_stem(found.front())) return LookArgs{std::string("Composite id must be a plain file name")};
    return LookArgs{look_args_for(found.front())};
}

std::optional<LookArgs> canvas_image_look_args(const fs::path& root, const nlohmann::json& arguments) {
    const std::optional<std::string> id = image_selector(arguments);
    if (!id) return std::nullopt;
    if (const std::optional<nlohmann::json> document = read_space_graph(root)) {
        if (auto args = composite_image_args(*document, *id)) return args;
    }
    if (canvas_result_file(root, *id)) return LookArgs{look_args_for(*id)};
    return std::nullopt;
}

}  // namespace image

}  // namespace tavik::commands::agent_tools::look_canvas
