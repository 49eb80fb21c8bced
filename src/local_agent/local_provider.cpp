#include "local_agent/local_provider.hpp"

#include "utils/json/value.hpp"

namespace tavik::local_agent {

std::string_view folder_name(LocalProvider provider) {
    switch (provider) {
        case LocalProvider::Claude:
            return "claude";
        case LocalProvider::Codex:
            return "codex";
        case LocalProvider::Gemini:
            return "agy";
    }
    return "claude";
}

std::optional<LocalModelId> parse_model_id(std::string_view model_id) {
    constexpr std::string_view kPrefix = "local:";
    if (!model_id.starts_with(kPrefix)) return std::nullopt;
    std::string_view rest = model_id.substr(kPrefix.size());
    std::optional<std::string_view> model;
    std::string_view name = rest;
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        name = rest.substr(0, colon);
        if (colon + 1 < rest.size()) model = rest.substr(colon + 1);
    }
    LocalProvider provider;
    if (name == "claude") {
        provider = LocalProvider::Claude;
    } else if (name == "codex") {
        provider = LocalProvider::Codex;
    } else if (name == "gemini") {
        provider = LocalProvider::Gemini;
    } else {
        return std::nullopt;
    }
    return LocalModelId{provider, model};
}

}  // namespace tavik::local_agent

TAVIK_JSON_INSTANTIATE(tavik::local_agent::LocalModel);
