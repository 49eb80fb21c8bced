#include "agent/tools/project_files.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::project_files::Args);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::project_files::Context);

namespace tavik::commands::agent_tools::project_files {

namespace {

constexpr std::array<std::string_view, 5> kContextKeys{"root", "project_id", "auth_generation", "account_id",
                                                       "server_origin"};

constexpr std::string_view kMissing =
    "context is required; call browse_project_files with {} first, then retry this tool with the returned context "
    "unchanged, even when the path is already known";
constexpr std::string_view kMismatch =
    " does not match the open project; copy `context` exactly from the latest browse_project_files result, or browse "
    "again if the project or account changed";

// What is wrong with a context that does not read: the required keys it
// lacks, then its unknown keys in order.
std::vector<std::string> faults_of(const nlohmann::json& value) {
    std::vector<std::string> names;
    for (const char* required : {"root", "auth_generation"}) {
        if (!value.is_object() || !value.contains(required)) names.push_back(std::string("context.") + required);
    }
    if (value.is_object()) {
        for (const auto& item : value.items()) {
            if (std::ranges::find(kContextKeys, item.key()) == kContextKeys.end()) names.push_back("context." + item.key());
        }
    }
    if (names.empty()) names.push_back("context");
    return names;
}

// Component by component, as paths compare: a trailing or doubled slash
// and a "." inside name the same folder.
std::vector<std::string> components_of(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& part : std::filesystem::path(path)) {
        if (!part.empty() && part != ".") out.push_back(part.native());
    }
    return out;
}

bool same_folder(const std::string& a, const std::string& b) { return components_of(a) == components_of(b); }

}  // namespace

Result<Args> parse_args(std::string_view text) {
    // Read from the text itself, so that a repeated key is refused; only a
    // text with the placeholder key is read again without it.
    auto direct = json::from_text<Args>(text);
    if (direct) return std::move(*direct);
    auto value = json::parse_value(text);
    if (!value) return std::unexpected(TavikError(error_kind::Serialization{value.error().to_string()}));
    const auto blank = value->is_object() ? value->find("") : value->end();
    if (blank == value->end() || !(blank->is_null() || *blank == "")) {
        return std::unexpected(TavikError(error_kind::Serialization{direct.error().to_string()}));
    }
    value->erase("");
    auto args = json::from_value<Args>(*value);
    if (!args) return std::unexpected(TavikError(error_kind::Serialization{args.error().to_string()}));
    return std::move(*args);
}

std::optional<std::string> context_refusal(const std::optional<nlohmann::json>& context, const Context& current) {
    if (!context || context->is_null()) return std::string(kMissing);
    std::vector<std::string> names;
    auto given = json::from_value<Context>(*context);
    if (!given) {
        names = faults_of(*context);
    } else {
        if (!same_folder(given->root, current.root)) names.push_back("context.root");
        if (given->project_id != current.project_id) names.push_back("context.project_id");
        if (given->auth_generation != current.auth_generation) names.push_back("context.auth_generation");
        if (given->account_id != current.account_id) names.push_back("context.account_id");
        if (given->server_origin != current.server_origin) names.push_back("context.server_origin");
    }
    if (names.empty()) return std::nullopt;
    return utils::join(names, ", ") + std::string(kMismatch);
}

TavikError rejected(std::string message) { return TavikError(error_kind::AgentToolRejected{std::move(message)}); }

}  // namespace tavik::commands::agent_tools::project_files
