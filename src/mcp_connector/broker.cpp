#include "mcp_connector/broker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "mcp_connector/account_requests.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"
#include "utils/text.hpp"

namespace tavik::mcp_connector::broker {
namespace {

constexpr std::chrono::seconds kBrokerCacheLife{600};

struct Indexed {
    std::optional<std::string> account;
    std::vector<nlohmann::json> entries;
    std::chrono::steady_clock::time_point stored_at;
};

std::mutex& broker_index_lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::pair<ConnectorId, std::string>, Indexed>& broker_index() {
    static std::map<std::pair<ConnectorId, std::string>, Indexed> index;
    return index;
}

bool broker_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::vector<std::string> broker_query_words(std::string_view query) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && broker_space(query[i])) ++i;
        std::size_t end = i;
        while (end < query.size() && !broker_space(query[end])) ++end;
        if (end > i) words.push_back(utils::ascii_lower(query.substr(i, end - i)));
        i = end;
    }
    return words;
}

std::string broker_first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

nlohmann::json unavailable(ConnectorId connector, std::string_view kind, std::string error) {
    return nlohmann::json{{"connector", key(connector)}, {"kind", kind}, {"error", std::move(error)}};
}

}  // namespace

ConnectorTool definition() {
    ConnectorTool tool;
    tool.name = "connector_models_search";
    tool.description = fmt::format(
        "Search the image and video generation models of the services the user signed into on their own account "
        "(Preferences \u203a Models \u203a Connectors). Returns at most {} models; each `model_id` goes into "
        "create_node's `model_id` to put that model on a generation card. Searching is free. Nothing here "
        "generates or spends.",
        kResultLimit);
    auto connectors = nlohmann::json::array();
    for (const ConnectorId id : all_connectors) {
        if (id != ConnectorId::artlist) connectors.push_back(key(id));
    }
    tool.input_schema = {
        {"type", "object"},
        {"additionalProperties", false},
        {"properties",
         {{"query",
           {{"type", "string"},
            {"description",
             "Words to match against model name, id and service, e.g. \"kling video\" or \"nano banana\"."}}},
          {"kind", {{"type", "string"}, {"enum", {"image", "video"}}}},
          {"connector", {{"type", "string"}, {"enum", connectors}}}}},
    };
    return tool;
}

std::vector<nlohmann::json> listed_items(const ToolReply& reply) {
    if (reply.structured && reply.structured->is_object()) {
        const auto items = reply.structured->find("items");
        if (items != reply.structured->end() && items->is_array()) return items->get<std::vector<nlohmann::json>>();
    }
    std::string_view text = reply.text;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view lead = line;
        while (!lead.empty() && broker_space(lead.front())) lead.remove_prefix(1);
        if (!lead.starts_with('{')) continue;
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        const auto items = value.find("items");
        if (items != value.end() && items->is_array()) return items->get<std::vector<nlohmann::json>>();
    }
    return {};
}

std::optional<nlohmann::json> entry(ConnectorId connector, std::string_view kind, const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto id = item.find("id");
    if (id == item.end() || !id->is_string()) return std::nullopt;
    auto ratios = nlohmann::json::array();
    if (const auto listed = item.find("aspect_ratios"); listed != item.end() && listed->is_array()) {
        for (const auto& ratio : *listed) {
            if (ratio.is_string() && ratio != "auto") ratios.push_back(ratio);
        }
    }
    if (ratios.empty()) return std::nullopt;
    auto settings = nlohmann::json::array();
    if (const auto parameters = item.find("parameters"); parameters != item.end() && parameters->is_array()) {
        for (const auto& parameter : *parameters) {
            if (!parameter.is_object()) continue;
            const auto name = parameter.find("name");
            if (name != parameter.end() && name->is_string()) settings.push_back(*name);
        }
    }
    const auto name = item.find("name");
    const auto maker = item.find("provider_name");
    nlohmann::json out = nlohmann::json::object();
    out["model_id"] = fmt::format("{}:{}", key(connector), id->get_ref<const std::string&>());
    out["name"] = name != item.end() && name->is_string() ? *name : *id;
    out["maker"] = maker != item.end() && maker->is_string() ? *maker : nlohmann::json("");
    out["connector"] = key(connector);
    out["kind"] = kind;
    out["aspect_ratios"] = std::move(ratios);
    out["settings"] = std::move(settings);
    return out;
}

std::vector<nlohmann::json> rank(std::vector<nlohmann::json> entries, std::string_view query) {
    const auto words = broker_query_words(query);
    std::vector<std::pair<std::size_t, nlohmann::json>> scored;
    for (auto& candidate : entries) {
        std::string match;
        for (const char* field : {"model_id", "name", "maker", "connector"}) {
            if (!match.empty()) match.push_back(' ');
            const auto at = candidate.find(field);
            match += at == candidate.end() ? std::string("null") : at->dump();
        }
        match = utils::ascii_lower(match);
        std::size_t score = 0;
        for (const auto& word : words) {
            if (match.find(word) != std::string::npos) ++score;
        }
        if (score > 0 || words.empty()) scored.emplace_back(score, std::move(candidate));
    }
    std::ranges::stable_sort(scored, std::ranges::greater{}, &std::pair<std::size_t, nlohmann::json>::first);
    std::vector<nlohmann::json> best;
    for (auto& [score, candidate] : scored) {
        if (best.size() == kResultLimit) break;
        best.push_back(std::move(candidate));
    }
    return best;
}

runtime::Task<std::variant<std::vector<nlohmann::json>, nlohmann::json>> rows(ConnectorId connector,
                                                                              std::string kind) {
    using Rows = std::variant<std::vector<nlohmann::json>, nlohmann::json>;
    const AccountScope unscoped;
    auto active = co_await account_requests::active_key(unscoped, connector);
    std::optional<std::string> account_key;
    if (active) account_key = std::move(*active);
    std::optional<std::vector<nlohmann::json>> cached;
    {
        std::scoped_lock guard(broker_index_lock());
        const auto& index = broker_index();
        const auto at = index.find({connector, kind});
        if (at != index.end() && at->second.account == account_key &&
            std::chrono::steady_clock::now() - at->second.stored_at < kBrokerCacheLife) {
            cached = at->second.entries;
        }
    }
    if (cached) co_return Rows(std::move(*cached));
    AccountScope scope;
    if (account_key) scope = scope_of(connector, *account_key);
    nlohmann::json arguments = {{"action", "list"}, {"type", kind}, {"limit", kListingLimit}};
    std::string tool = fmt::format("{}_models_explore", key(connector));
    auto reply = co_await account_requests::call(scope, std::nullopt, std::move(tool), std::move(arguments));
    if (!reply) co_return Rows(unavailable(connector, kind, std::move(reply.error())));
    if (reply->is_error) co_return Rows(unavailable(connector, kind, broker_first_line(reply->text)));
    std::vector<nlohmann::json> entries;
    for (const auto& item : listed_items(*reply)) {
        if (auto one = entry(connector, kind, item)) entries.push_back(std::move(*one));
    }
    {
        std::scoped_lock guard(broker_index_lock());
        broker_index()[{connector, kind}] = Indexed{account_key, entries, std::chrono::steady_clock::now()};
    }
    co_return Rows(std::move(entries));
}

runtime::Task<nlohmann::json> search(nlohmann::json arguments) {
    const auto read = [&](const char* name) -> std::optional<std::string> {
        if (!arguments.is_object()) return std::nullopt;
        const auto at = arguments.find(name);
        if (at == arguments.end() || !at->is_string()) return std::nullopt;
        return at->get<std::string>();
    };
    const std::string query = read("query").value_or("");
    const auto kind_argument = read("kind");
    const auto only = read("connector");
    std::vector<std::string> kinds;
    if (kind_argument == "image" || kind_argument == "video") {
        kinds.push_back(*kind_argument);
    } else {
        kinds = {"image", "video"};
    }
    std::vector<nlohmann::json> candidates;
    auto missing = nlohmann::json::array();
    for (const ConnectorId id : all_connectors) {
        if (id == ConnectorId::artlist) continue;
        if (only && *only != key(id)) continue;
        bool signed_in = false;
        if (id == ConnectorId::dreamina) {
            auto status = co_await status_of(id);
            signed_in = status.connected;
        } else {
            auto loaded = co_await store::load(id);
            signed_in = loaded.has_value();
        }
        if (!signed_in) continue;
        for (const auto& kind : kinds) {
            std::string listed_kind = kind;
            auto listed = co_await rows(id, std::move(listed_kind));
            if (auto* found = std::get_if<std::vector<nlohmann::json>>(&listed)) {
                for (auto& one : *found) candidates.push_back(std::move(one));
            } else {
                missing.push_back(std::move(std::get<nlohmann::json>(listed)));
            }
        }
    }
    auto best = rank(std::move(candidates), query);
    nlohmann::json result = nlohmann::json::object();
    result["models"] = std::move(best);
    result["limit"] = kResultLimit;
    result["unavailable"] = std::move(missing);
    co_return result;
}

void forget(ConnectorId connector) {
    std::scoped_lock guard(broker_index_lock());
    std::erase_if(broker_index(), [&](const auto& item) { return item.first.first == connector; });
}

}  // namespace tavik::mcp_connector::broker
