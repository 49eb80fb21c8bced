#include "mcp_connector/account_jobs.hpp"

#include <vector>

#include "utils/uuid.hpp"

namespace tavik::mcp_connector::account_jobs {
namespace {

bool job_bullet_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view job_bullet_trim(std::string_view line) {
    while (!line.empty() && job_bullet_space(line.front())) line.remove_prefix(1);
    while (!line.empty() && job_bullet_space(line.back())) line.remove_suffix(1);
    return line;
}

std::vector<std::string> bullet_job_ids(std::string_view text) {
    std::vector<std::string> ids;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = job_bullet_trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with("- ")) continue;
        std::string_view rest = job_bullet_trim(line.substr(2));
        std::size_t word_end = 0;
        while (word_end < rest.size() && !job_bullet_space(rest[word_end])) ++word_end;
        const std::string_view word = rest.substr(0, word_end);
        if (!word.empty() && utils::Uuid::parse(word)) ids.emplace_back(word);
    }
    return ids;
}

}  // namespace

std::optional<BoundJob> unbind(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() < kBoundPrefix.size() || !text.starts_with(kBoundPrefix)) return std::nullopt;
    const std::string_view rest = std::string_view(text).substr(kBoundPrefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return BoundJob{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

std::string bound_job_id(std::string_view key, std::string_view job_id) {
    std::string bound(kBoundPrefix);
    bound.append(key).push_back(':');
    bound.append(job_id);
    return bound;
}

void bind_jobs(std::optional<nlohmann::json>& structured, std::string_view text, std::string_view key) {
    if (!structured || !structured->is_object() || !structured->contains("results")) {
        const auto ids = bullet_job_ids(text);
        if (!ids.empty()) {
            if (!structured) structured = nlohmann::json::object();
            if (structured->is_object()) {
                auto results = nlohmann::json::array();
                for (const auto& id : ids) results.push_back(nlohmann::json{{"id", id}});
                (*structured)["results"] = std::move(results);
            }
        }
    }
    if (!structured || !structured->is_object()) return;
    const auto at = structured->find("results");
    if (at == structured->end() || !at->is_array() || at->empty()) return;
    for (auto& element : *at) {
        if (!element.is_object()) continue;
        const auto id = element.find("id");
        if (id != element.end() && id->is_string()) *id = bound_job_id(key, id->get_ref<const std::string&>());
    }
}

}  // namespace tavik::mcp_connector::account_jobs
