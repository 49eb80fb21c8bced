// Kling's generation requests, model rows and reference-image slots.

#include <charconv>
#include <set>

#include "mcp_connector/adapter_providers.hpp"
#include "mcp_connector/adapter_readers.hpp"
#include "utils/text.hpp"

namespace tavik::mcp_connector::adapters {

namespace {

bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

std::string_view drop_word(std::string_view text, std::string_view word) {
    if (!starts_with_word(text, word)) return text;
    text.remove_prefix(word.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '-' || text.front() == '_')) text.remove_prefix(1);
    return text;
}

bool pure_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The section of one route: the array itself, or the array under "models".
const nlohmann::json* route_models(const nlohmann::json& catalog, const char* route) {
    if (!catalog.is_object()) return nullptr;
    auto available = catalog.find("availableModels");
    if (available == catalog.end()) available = catalog.find("available_models");
    if (available == catalog.end() || !available->is_object()) return nullptr;
    const auto section = available->find(route);
    if (section == available->end()) return nullptr;
    if (section->is_array()) return &*section;
    if (section->is_object()) {
        const auto models = section->find("models");
        if (models != section->end() && models->is_array()) return &*models;
    }
    return nullptr;
}

bool tail_slot(std::string_view name) { return name == "tailImage" || name == "tail_image"; }

bool numbered_slot(std::string_view name) {
    if (!name.starts_with("image_")) return false;
    std::string_view digits = name.substr(6);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} && end == digits.data() + digits.size() && value >= 1;
}

bool start_slot(std::string_view name) { return !tail_slot(name) && !numbered_slot(name); }

bool declares_argument(const nlohmann::json& arguments, std::string_view name) {
    for (const auto& argument : arguments) {
        if (argument.is_object() && argument.contains("name") && argument["name"] == name) return true;
    }
    return false;
}

}  // namespace

nlohmann::json kling_request(bool video, const nlohmann::json& card) {
    nlohmann::json arguments = nlohmann::json::array();
    const auto append = [&arguments](std::string name, std::string value) {
        arguments.push_back({{"name", std::move(name)}, {"value", std::move(value)}});
    };
    std::string model;
    if (card.is_object()) {
        const auto prompt = card.find("prompt");
        append("prompt", prompt != card.end() && prompt->is_string() ? prompt->get<std::string>() : "");
        if (const auto ratio = card.find("aspect_ratio"); ratio != card.end() && ratio->is_string()) {
            append("aspect_ratio", ratio->get<std::string>());
        }
        if (const auto chosen = card.find("model"); chosen != card.end() && chosen->is_string()) {
            model = chosen->get<std::string>();
        }
        for (const auto& [key, value] : card.items()) {
            if (key == "model" || key == "prompt" || key == "get_cost" || key == "aspect_ratio" ||
                key == "client_context") {
                continue;
            }
            std::string text;
            if (value.is_string()) {
                text = value.get<std::string>();
            } else if (value.is_boolean() || value.is_number()) {
                text = value.dump();
            } else {
                continue;
            }
            std::string name = key;
            if (name == "resolution" && !video) name = "img_resolution";
            if (name == "generate_audio") name = "enable_audio";
            append(std::move(name), std::move(text));
        }
    } else {
        append("prompt", "");
    }
    return {{"model", std::move(model)}, {"arguments", std::move(arguments)}, {"rationale", kRunRationale}};
}

std::string kling_display(std::string_view text, bool video) {
    text = drop_word(text, "kling");
    text = drop_word(text, "image");
    text = drop_word(text, "video");
    std::string joined;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find_first_of("-_", start);
        std::string piece(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!piece.empty()) {
            if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
            if (!joined.empty()) joined += ' ';
            joined += piece;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string("Kling ") + (video ? "Video" : "Image") + " " + joined;
}

std::vector<nlohmann::json> kling_rows(bool video, const nlohmann::json& catalog) {
    std::vector<nlohmann::json> rows;
    const nlohmann::json* models = route_models(catalog, video ? "text_to_video" : "text_to_image");
    if (models == nullptr) return rows;
    for (const auto& entry : *models) {
        if (!entry.is_object()) continue;
        const auto model = entry.find("model");
        const auto arguments = entry.find("arguments");
        if (model == entry.end() || !model->is_string() || arguments == entry.end() || !arguments->is_array()) continue;
        std::vector<nlohmann::json> aspect_ratios;
        std::vector<nlohmann::json> parameters;
        for (const auto& argument : *arguments) {
            if (!argument.is_object()) continue;
            const auto allowed = argument.find("allowedValues");
            const auto named = argument.find("name");
            if (allowed == argument.end() || !allowed->is_array() || named == argument.end() || !named->is_string()) {
                continue;
            }
            const std::string name = named->get<std::string>();
            if (name == "prompt" || name == "imageCount" || name == "image_count") continue;
            if (name == "aspect_ratio") {
                aspect_ratios = allowed->get<std::vector<nlohmann::json>>();
                continue;
            }
            std::vector<nlohmann::json> values = allowed->get<std::vector<nlohmann::json>>();
            std::optional<nlohmann::json> preferred;
            if (const auto given = argument.find("default"); given != argument.end()) preferred = *given;
            if (name == "duration") {
                for (auto& value : values) value = numeric(value);
                if (preferred) preferred = numeric(*preferred);
            }
            std::string card_name = name;
            if (name == "img_resolution" && !video) card_name = "resolution";
            if (name == "enable_audio") card_name = "generate_audio";
            parameters.push_back(enum_param(card_name, values, preferred));
        }
        const std::string id = model->get<std::string>();
        std::string label = id;
        if (const auto alias = entry.find("alias"); alias != entry.end() && alias->is_string()) {
            for (const std::string_view raw : pieces(alias->get_ref<const std::string&>(), ',')) {
                const std::string_view piece = utils::trim_unicode_space(raw);
                if (!piece.empty() && pure_ascii(piece)) {
                    label = std::string(piece);
                    break;
                }
            }
        }
        if (id.starts_with("kling-")) label = kling_display(label, video);
        nlohmann::json built = row(ConnectorId::kling, video, id, label, std::move(aspect_ratios), std::move(parameters));
        kling_inputs::enrich(built, catalog, video);
        rows.push_back(std::move(built));
    }
    return rows;
}

namespace kling_inputs {

bool public_url(const nlohmann::json& value) {
    return value.is_string() && value.get_ref<const std::string&>().size() >= 8 &&
           value.get_ref<const std::string&>().starts_with("https://");
}

const nlohmann::json* spec(const nlohmann::json& catalog, bool video, std::string_view model) {
    const nlohmann::json* models = route_models(catalog, video ? "image_to_video" : "image_to_image");
    if (models == nullptr) return nullptr;
    for (const auto& entry : *models) {
        if (entry.is_object() && entry.contains("model") && entry["model"].is_string() && entry["model"] == model) {
            return &entry;
        }
    }
    return nullptr;
}

void enrich(nlohmann::json& row, const nlohmann::json& catalog, bool video) {
    if (!row.is_object() || !row.contains("id") || !row["id"].is_string()) return;
    const nlohmann::json* entry = spec(catalog, video, row["id"].get_ref<const std::string&>());
    if (entry == nullptr) return;
    bool start = false;
    bool tail = false;
    std::size_t numbered = 0;
    std::size_t named = 0;
    if (const auto inputs = entry->find("inputs"); inputs != entry->end() && inputs->is_array()) {
        for (const auto& slot : *inputs) {
            if (!slot.is_object() || !slot.contains("name") || !slot["name"].is_string()) continue;
            const std::string_view name = slot["name"].get_ref<const std::string&>();
            ++named;
            if (tail_slot(name)) {
                tail = true;
            } else if (numbered_slot(name)) {
                ++numbered;
            } else {
                start = true;
            }
        }
    }
    nlohmann::json roles = nlohmann::json::array();
    if (video) {
        if (start) roles.push_back("start_image");
        if (tail) roles.push_back("end_image");
        if (numbered > 0) roles.push_back("image_references");
    } else if (named > 0) {
        roles.push_back("image_references");
    }
    row["medias"] = nlohmann::json::array({{{"type", "image"}, {"roles", std::move(roles)}, {"max", video ? numbered : named}}});
    if (video && start) {
        const auto arguments = entry->find("arguments");
        row["image_input_aspect_ratio"] =
            arguments != entry->end() && arguments->is_array() && !declares_argument(*arguments, "aspect_ratio");
    }
}

std::expected<std::pair<std::string, nlohmann::json>, std::string> route_request(const nlohmann::json& catalog,
                                                                                 bool video,
                                                                                 const nlohmann::json& card,
                                                                                 nlohmann::json request) {
    std::string model;
    if (card.is_object() && card.contains("model") && card["model"].is_string()) model = card["model"].get<std::string>();
    const nlohmann::json* entry = spec(catalog, video, model);
    if (entry == nullptr) return std::unexpected("Kling " + model + " does not declare an image-input route");
    static const nlohmann::json kNoInputs = nlohmann::json::array();
    const auto listed = entry->find("inputs");
    const nlohmann::json& slots = listed != entry->end() && listed->is_array() ? *listed : kNoInputs;
    std::set<std::string> used;
    nlohmann::json inputs = nlohmann::json::array();
    const nlohmann::json medias = card.is_object() && card.contains("medias") ? card["medias"] : nlohmann::json::array();
    for (const auto& reference : medias) {
        const nlohmann::json value = reference.is_object() && reference.contains("value") ? reference["value"] : nullptr;
        if (!public_url(value)) return std::unexpected(std::string("Kling reference needs a public HTTPS URL"));
        const nlohmann::json role_value = reference.contains("role") ? reference["role"] : nullptr;
        const std::string role = role_value.is_string() ? role_value.get<std::string>() : "";
        const bool accepted = role == "image" || role == "start_image" || role == "image_references" ||
                              (video && role == "end_image");
        if (!accepted) {
            return std::unexpected(std::string("Kling does not support this reference role on its image-input route"));
        }
        const auto fits = [&](std::string_view name) {
            if (!video || role == "image") return !tail_slot(name);
            if (role == "start_image") return start_slot(name);
            if (role == "end_image") return tail_slot(name);
            return numbered_slot(name);
        };
        const nlohmann::json* chosen = nullptr;
        for (const auto& slot : slots) {
            if (!slot.is_object() || !slot.contains("name") || !slot["name"].is_string()) continue;
            const std::string& name = slot["name"].get_ref<const std::string&>();
            if (!used.contains(name) && fits(name)) {
                chosen = &slot;
                break;
            }
        }
        if (chosen == nullptr) return std::unexpected(std::string("Kling model has no remaining slot for this image"));
        const std::string name = (*chosen)["name"].get<std::string>();
        used.insert(name);
        inputs.push_back({{"name", name}, {"inputType", "URL"}, {"url", value}});
    }
    for (const auto& slot : slots) {
        if (!slot.is_object() || !slot.contains("required") || slot["required"] != true) continue;
        const nlohmann::json name = slot.contains("name") ? slot["name"] : nullptr;
        bool filled = false;
        for (const auto& input : inputs) filled = filled || input["name"] == name;
        if (!filled) return std::unexpected("Kling requires input " + name.dump());
    }
    if (const auto cap = entry->find("combinedItemCap"); cap != entry->end() && cap->is_object()) {
        if (const auto most = cap->find("maxItems"); most != cap->end() && most->is_number_integer()) {
            const auto limit = most->get<std::int64_t>();
            if ((most->is_number_unsigned() || limit >= 0) && static_cast<std::uint64_t>(most->get<std::uint64_t>()) < inputs.size()) {
                return std::unexpected("Kling accepts at most " + most->dump() + " combined inputs");
            }
        }
    }
    if (const auto declared = entry->find("arguments"); declared != entry->end() && declared->is_array() &&
                                                        !declares_argument(*declared, "aspect_ratio")) {
        if (request.contains("arguments") && request["arguments"].is_array()) {
            nlohmann::json kept = nlohmann::json::array();
            for (auto& argument : request["arguments"]) {
                if (!(argument.is_object() && argument.contains("name") && argument["name"] == "aspect_ratio")) {
                    kept.push_back(std::move(argument));
                }
            }
            request["arguments"] = std::move(kept);
        }
    }
    request["inputs"] = std::move(inputs);
    return std::pair{std::string(video ? "image_to_video" : "image_to_image"), std::move(request)};
}

std::expected<std::string, std::string> uploaded_url(const nlohmann::json& reply) {
    const auto integer_is = [&](const char* key, std::int64_t expected) {
        return reply.is_object() && reply.contains(key) && reply[key].is_number_integer() &&
               reply[key].get<std::int64_t>() == expected;
    };
    if (!integer_is("status", 200) || !integer_is("result", 1)) {
        return std::unexpected(std::string("Kling did not accept the reference upload"));
    }
    const nlohmann::json url = reply.contains("data") && reply["data"].is_object() && reply["data"].contains("url")
                                   ? reply["data"]["url"]
                                   : nullptr;
    if (!public_url(url)) return std::unexpected(std::string("Kling upload returned no public image URL"));
    return url.get<std::string>();
}

}  // namespace kling_inputs

}  // namespace tavik::mcp_connector::adapters
