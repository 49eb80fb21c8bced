#include "dreamina_mcp/dreamina_catalog.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "dreamina_mcp/dreamina_cli.hpp"
#include "dreamina_mcp/dreamina_references.hpp"

namespace tavik::dreamina {
using nlohmann::json;

namespace catalog {

namespace {

// The generation request writes these itself (mode, model, prompt, count
// and ratio as flags of their own, references as --ref=), so a listed flag
// of the same name is never a free parameter.
constexpr std::array<std::string_view, 6> kSetByTheRequest{"ref", "mode", "model", "count", "ratio", "prompt"};

const json& member(const json& value, const char* name) {
    static const json null;
    if (!value.is_object()) return null;
    const auto found = value.find(name);
    return found == value.end() ? null : *found;
}

const json& array_member(const json& value, const char* name) {
    static const json empty = json::array();
    const json& found = member(value, name);
    return found.is_array() ? found : empty;
}

std::string flag_name(const std::string& flag) {
    const auto first = flag.find_first_not_of('-');
    return first == std::string::npos ? std::string() : flag.substr(first);
}

bool set_by_the_request(std::string_view name) {
    for (const auto excluded : kSetByTheRequest) {
        if (excluded == name) return true;
    }
    return false;
}

json option_number(double value) {
    if (std::trunc(value) == value && std::fabs(value) < 9.007199254740992e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

json parameter_row(const std::string& name, const json& flag) {
    json row{{"name", name}};
    json options = flag_options(flag);
    if (!options.empty()) {
        if (member(flag, "required") == true) row["default"] = options.front();
        row["options"] = std::move(options);
        return row;
    }
    if (flag.contains("min")) row["min"] = flag["min"];
    if (flag.contains("max")) row["max"] = flag["max"];
    return row;
}

json model_row(GenerationKind kind, const json& record, const json& mode) {
    const json& model = member(record, "model");
    const std::string identifier = model.is_string() ? model.get<std::string>() : std::string();
    const json& aliases = array_member(record, "aliases");
    const std::string name =
        !aliases.empty() && aliases[0].is_string() ? aliases[0].get<std::string>() : identifier;

    json ratios = json::array();
    json parameters = json::array();
    bool ratio_seen = false;
    for (const auto& flag : array_member(mode, "flags")) {
        const json& text = member(flag, "flag");
        if (!text.is_string()) continue;
        const std::string flag_text = flag_name(text.get<std::string>());
        if (flag_text == "ratio" && !ratio_seen) {
            ratios = flag_options(flag);
            ratio_seen = true;
        }
        if (!set_by_the_request(flag_text)) parameters.push_back(parameter_row(flag_text, flag));
    }
    bool end_frame = false;
    for (const auto& each : array_member(record, "modes")) end_frame = end_frame || references::has_end_frame(each);

    const bool video = kind == GenerationKind::video;
    const auto total = references::catalog_total(record, kind);
    return json{{"aspect_ratios", std::move(ratios)},
                {"connector_id", "dreamina"},
                {"id", std::string(base_mode(kind)) + "/" + identifier},
                {"max_total_references", video && total ? json(*total) : json()},
                {"medias", video ? references::catalog_media(record) : json::array()},
                {"name", name},
                {"output_type", kind_name(kind)},
                {"parameters", std::move(parameters)},
                {"provider_name", "Dreamina"},
                {"quote_mode", "preflight"},
                {"supports_end_frame", end_frame}};
}

}  // namespace

runtime::Task<std::expected<json, std::string>> list(GenerationKind kind) {
    std::vector<std::string> words{"mode", "list", std::string("--type=") + kind_name(kind)};
    auto listing = co_await run_cli(std::move(words), std::chrono::seconds(45));
    if (!listing) co_return std::unexpected(listing.error());
    remember(kind, *listing);
    co_return std::move(*listing);
}

void remember(GenerationKind kind, const json& listing) {
    std::map<std::string, json> models;
    for (const auto& record : array_member(listing, "items")) {
        const json& model = member(record, "model");
        if (model.is_string()) models[model.get<std::string>()] = record;
    }
    dreamina::runtime()->catalogue_cache[kind] = std::move(models);
}

std::vector<std::string> mode_flags(const json& record, std::string_view mode) {
    std::vector<std::string> names;
    for (const auto& each : array_member(record, "modes")) {
        const json& name = member(each, "name");
        if (!name.is_string() || name.get_ref<const std::string&>() != mode) continue;
        for (const auto& flag : array_member(each, "flags")) {
            const json& text = member(flag, "flag");
            if (!text.is_string()) continue;
            std::string flag_text = flag_name(text.get<std::string>());
            if (set_by_the_request(flag_text) || std::ranges::find(names, flag_text) != names.end()) continue;
            names.push_back(std::move(flag_text));
        }
    }
    return names;
}

json flag_options(const json& flag) {
    const json& values = member(flag, "values");
    if (values.is_array()) return values;
    const json& min = member(flag, "min");
    const json& max = member(flag, "max");
    json options = json::array();
    if (!min.is_number() || !max.is_number()) return options;
    const json& step_member = member(flag, "step");
    const double step = step_member.is_number() ? step_member.get<double>() : 1.0;
    const double low = min.get<double>();
    const double high = max.get<double>();
    // A longer range reads better as its bounds than as a list.
    if (!(step > 0) || (high - low) / step > 60) return options;
    for (double v = low; v <= high + std::numeric_limits<double>::epsilon(); v += step) options.push_back(option_number(v));
    return options;
}

json capability_rows(GenerationKind kind, const json& listing) {
    json rows = json::array();
    const std::string base = base_mode(kind);
    for (const auto& record : array_member(listing, "items")) {
        for (const auto& mode : array_member(record, "modes")) {
            const json& name = member(mode, "name");
            if (name.is_string() && name.get_ref<const std::string&>() == base) rows.push_back(model_row(kind, record, mode));
        }
    }
    return rows;
}

runtime::Task<std::expected<json, std::string>> live_models(std::optional<GenerationKind> kind) {
    std::vector<GenerationKind> kinds;
    if (kind) {
        kinds.push_back(*kind);
    } else {
        kinds = {GenerationKind::image, GenerationKind::video};
    }
    json rows = json::array();
    for (const auto each : kinds) {
        auto listing = co_await list(each);
        if (!listing) co_return std::unexpected(listing.error());
        for (auto& row : capability_rows(each, *listing)) rows.push_back(std::move(row));
    }
    co_return rows;
}

}  // namespace catalog

runtime::Task<std::expected<std::vector<std::string>, std::string>> listed_flags(catalog::GenerationKind kind,
                                                                                 json params) {
    auto model = split_model(kind, params);
    if (!model) co_return std::unexpected(model.error());
    auto mode = references::generation_mode(kind, params);
    if (!mode) co_return std::unexpected(mode.error());
    const std::string gone = "Dreamina no longer lists " + *model + ". Pick another model.";

    // A cached map that lacks the model is an answer too: a model the tool
    // dropped (or added since) waits for the next explicit listing.
    auto cached = [&]() -> std::optional<std::optional<json>> {
        auto state = dreamina::runtime();
        const auto models = state->catalogue_cache.find(kind);
        if (models == state->catalogue_cache.end()) return std::nullopt;
        const auto record = models->second.find(*model);
        if (record == models->second.end()) return std::optional<json>();
        return std::optional<json>(record->second);
    };
    auto found = cached();
    if (!found) {
        auto listing = co_await catalog::list(kind);
        if (!listing) co_return std::unexpected(listing.error());
        found = cached();
    }
    if (!found || !*found) co_return std::unexpected(gone);
    co_return catalog::mode_flags(**found, *mode);
}

}  // namespace tavik::dreamina
