// Magnific's and Runway's generation arguments and model rows.

#include <map>
#include <optional>

#include "mcp_connector/adapter_providers.hpp"
#include "mcp_connector/adapter_readers.hpp"
#include "utils/text.hpp"

namespace tavik::mcp_connector::adapters {

namespace {

std::string_view trim_quotes(std::string_view text) {
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return text;
}

std::string text_setting(const nlohmann::json& settings, const char* name) {
    if (!settings.is_object()) return "";
    const auto it = settings.find(name);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : "";
}

void copy_setting(const nlohmann::json& settings, const char* from, nlohmann::json& out, const char* to) {
    if (!settings.is_object()) return;
    if (const auto it = settings.find(from); it != settings.end()) out[to] = *it;
}

using CatalogItem = std::map<std::string, nlohmann::json>;

// The items of Magnific's indented model list, each a map of its properties.
std::vector<CatalogItem> magnific_catalog(std::string_view text) {
    std::vector<CatalogItem> items;
    std::optional<CatalogItem> current;
    const auto finish = [&] {
        if (current) items.push_back(std::move(*current));
        current.reset();
    };
    for (const std::string_view line : text_lines(text)) {
        if (line.size() >= 4 && line.starts_with("  - ")) {
            finish();
            current.emplace();
            const std::string_view rest = line.substr(4);
            if (const auto pair = rest.find(": "); pair != std::string_view::npos) {
                (*current)[std::string(rest.substr(0, pair))] = std::string(utils::trim_ascii_space(rest.substr(pair + 2)));
            }
            continue;
        }
        if (!current) continue;
        if (line.starts_with("    ")) {
            if (line.size() > 4 && line[4] == ' ') continue;  // deeper than a property
            const std::string_view property = line.substr(4);
            const auto colon = property.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view name = property.substr(0, colon);
            const std::string_view value = utils::trim_ascii_space(property.substr(colon + 1));
            if (const auto bracket = name.find('['); bracket != std::string_view::npos) {
                nlohmann::json list = nlohmann::json::array();
                for (const std::string_view raw : pieces(value, ',')) {
                    const std::string_view piece = trim_quotes(utils::trim_ascii_space(raw));
                    if (!piece.empty()) list.push_back(std::string(piece));
                }
                (*current)[std::string(name.substr(0, bracket))] = std::move(list);
            } else if (!value.empty()) {
                (*current)[std::string(name)] = std::string(trim_quotes(value));
            }
            continue;
        }
        if (line.starts_with("  ")) continue;
        finish();
    }
    finish();
    return items;
}

// The card's optional settings and the catalogue lists offering them.
constexpr std::pair<const char*, const char*> kMagnificParameters[] = {
    {"resolutions", "resolution"}, {"qualities", "quality"}, {"variants", "variant"},
    {"tiers", "tier"},             {"durations", "duration"},
};

}  // namespace

std::pair<std::string, nlohmann::json> magnific_request(bool video, const nlohmann::json& settings) {
    nlohmann::json arguments = {{"prompt", text_setting(settings, "prompt")},
                                {video ? "slug" : "mode", text_setting(settings, "model")},
                                {"count", 1}};
    copy_setting(settings, "aspect_ratio", arguments, "aspectRatio");
    for (const auto& [plural, singular] : kMagnificParameters) {
        (void)plural;
        copy_setting(settings, singular, arguments, singular);
    }
    return {video ? "video_generate" : "images_generate", std::move(arguments)};
}

std::vector<nlohmann::json> magnific_rows(bool video, std::string_view catalog_text) {
    std::vector<nlohmann::json> rows;
    for (const CatalogItem& item : magnific_catalog(catalog_text)) {
        if (const auto hidden = item.find("private"); hidden != item.end() && hidden->second == "true") continue;
        const auto slug = item.find("slug");
        if (slug == item.end() || !slug->second.is_string()) continue;
        const auto name = item.find("name");
        const auto ratios = item.find("aspectRatios");
        if (ratios == item.end() || !ratios->second.is_array()) continue;
        std::vector<nlohmann::json> parameters;
        for (const auto& [plural, singular] : kMagnificParameters) {
            const auto list = item.find(plural);
            if (list == item.end() || !list->second.is_array()) continue;
            std::vector<nlohmann::json> values = numeric_if_duration(singular, list->second.get<std::vector<nlohmann::json>>());
            std::optional<nlohmann::json> first;
            if (!values.empty()) first = values.front();
            parameters.push_back(enum_param(singular, values, first));
        }
        const std::string id = slug->second.get<std::string>();
        const std::string shown = name != item.end() && name->second.is_string() ? name->second.get<std::string>() : id;
        rows.push_back(row(ConnectorId::magnific, video, id, shown, ratios->second.get<std::vector<nlohmann::json>>(),
                           std::move(parameters)));
    }
    return rows;
}

nlohmann::json runway_request(bool video, const nlohmann::json& settings) {
    nlohmann::json arguments = {{"model", text_setting(settings, "model")},
                                {"promptText", text_setting(settings, "prompt")},
                                {"rationale", kRunRationale}};
    copy_setting(settings, "aspect_ratio", arguments, "ratio");
    if (video) {
        copy_setting(settings, "duration", arguments, "duration");
    } else {
        arguments["count"] = 1;
        copy_setting(settings, "resolution", arguments, "imageSize");
    }
    return arguments;
}

std::vector<nlohmann::json> runway_rows(bool video, const nlohmann::json& whoami, std::string_view description) {
    std::vector<nlohmann::json> rows;
    const auto ratio_lines = description_section(description, "ASPECT RATIOS:");
    const auto size_lines = description_section(description, "IMAGE SIZE (resolution):");
    const auto listed_line = [](const std::vector<DescriptionEntry>& lines, const std::string& id) -> const DescriptionEntry* {
        for (const auto& entry : lines) {
            for (const auto& name : entry.first) {
                if (name == id) return &entry;
            }
        }
        return nullptr;
    };
    if (!whoami.is_object()) return rows;
    const auto models = whoami.find(video ? "availableVideoModels" : "availableImageModels");
    if (models == whoami.end() || !models->is_array()) return rows;
    for (const auto& model : *models) {
        if (!model.is_string()) continue;
        const std::string id = model.get<std::string>();
        const DescriptionEntry* ratios = listed_line(ratio_lines, id);
        if (ratios == nullptr) continue;
        std::vector<nlohmann::json> parameters;
        if (const DescriptionEntry* sizes = listed_line(size_lines, id)) {
            std::vector<nlohmann::json> tiers;
            std::optional<nlohmann::json> preferred;
            for (const auto& value : sizes->second) {
                const auto tier = tier_of(value);
                if (!tier) continue;
                if (!preferred && value.find("(default)") != std::string::npos) preferred = *tier;
                tiers.emplace_back(*tier);
            }
            if (!tiers.empty()) parameters.push_back(enum_param("resolution", tiers, preferred));
        }
        std::string shown = id;
        const std::string marker = "- `" + id + "` = ";
        for (const std::string_view line : text_lines(description)) {
            const std::string_view trimmed = utils::trim_ascii_space(line);
            if (trimmed.starts_with(marker)) {
                shown = std::string(utils::trim_ascii_space(trimmed.substr(marker.size())));
                break;
            }
            if (trimmed == std::string_view(marker).substr(0, marker.size() - 1)) {  // a name left empty
                shown.clear();
                break;
            }
        }
        std::vector<nlohmann::json> aspect(ratios->second.begin(), ratios->second.end());
        rows.push_back(row(ConnectorId::runway, video, id, shown, std::move(aspect), std::move(parameters)));
    }
    return rows;
}

}  // namespace tavik::mcp_connector::adapters
