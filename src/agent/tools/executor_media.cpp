#include "agent/tools/executor_media.hpp"

#include <fmt/format.h>

#include "agent/tools/media_json.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/tools_media.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "media_embeddings/search.hpp"
#include "media_embeddings/search_intent.hpp"
#include "types/media_bin.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor_media::QueryArg);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor_media::PatternArg);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor_media::LookArg);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor_media::ImportMediaArgs);

namespace tavik::commands::agent_tools::executor_media {

namespace {

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ToolResult media_error(std::string_view message) { return ToolResult{tool_result::error_json(message), true}; }

ToolResult media_rejection(std::string message) {
    return ToolResult{tool_result::tool_error_json(TavikError(error_kind::AgentToolRejected{std::move(message)})), true};
}

constexpr std::string_view kVimeoFailurePrefix = "the video could not be downloaded: ERROR: [vimeo] ";
constexpr std::string_view kVimeoSignInText = "The web client only works when logged-in.";
constexpr std::string_view kVimeoSignInMessage =
    "Vimeo requires sign-in for this link import. If you have the video file, attach it directly.";

bool is_vimeo_sign_in_failure(const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    const auto link = entry.find("link");
    const auto error = entry.find("error");
    if (link == entry.end() || !link->is_string() || error == entry.end() || !error->is_string()) return false;
    const std::string& text = error->get_ref<const std::string&>();
    if (!text.starts_with(kVimeoFailurePrefix)) return false;
    const std::size_t colon = text.find(": ", kVimeoFailurePrefix.size());
    if (colon == std::string::npos) return false;
    return std::string_view(text).substr(colon + 2).starts_with(kVimeoSignInText);
}

}  // namespace

ToolResult get_media_result(std::span<const types::MediaItem> items, std::string_view args) {
    auto read = json::from_text<QueryArg>(args);
    if (!read) return media_error("invalid args for get_media: " + read.error().to_string());
    const std::string_view query = utils::trim_unicode_space(read->query);
    if (query.empty()) return media_rejection("get_media: empty query");
    std::vector<types::MediaItem> bin;
    for (const auto& item : items) {
        if (types::media::is_media_bin_item(item)) bin.push_back(item);
    }
    auto found = tools::resolve_media_handle(bin, query);
    if (!found) {
        // A handle that names nothing or several items is an answer the
        // model acts on, not a failed call.
        const auto* rejected = found.error().as<error_kind::AgentToolRejected>();
        const std::string message = rejected != nullptr ? rejected->reason : found.error().to_string();
        return ToolResult{compact_json(nlohmann::json{{"error", message}}), false};
    }
    return ToolResult{compact_json(media_json::media_json(*found)), false};
}

ToolResult grep_media_result(std::span<const types::MediaItem> items, std::string_view args) {
    auto read = json::from_text<PatternArg>(args);
    if (!read) return media_error("invalid args for grep_media: " + read.error().to_string());
    const std::string pattern = tavik::media_embeddings::search_intent::lowered(read->pattern);
    if (pattern.empty()) return media_rejection("grep_media: empty pattern");
    nlohmann::json matches = nlohmann::json::array();
    std::size_t total = 0;
    for (const auto& item : items) {
        if (tools_media::media_haystack(item).find(pattern) == std::string::npos) continue;
        ++total;
        if (matches.size() < kGrepPreviews) matches.push_back(media_json::media_json_preview(item));
    }
    const std::size_t count = matches.size();
    nlohmann::json answer = {{"matches", std::move(matches)},
                             {"count", count},
                             {"total_matches", total},
                             {"omitted", total - count}};
    if (total != count) {
        answer["note"] =
            fmt::format("{} more matches omitted \u2014 narrow the pattern, or call get_media per item", total - count);
    }
    return ToolResult{compact_json(answer), false};
}

runtime::Task<ToolResult> run_get_media(std::shared_ptr<state::app::AppState> state, std::string args) {
    std::vector<types::MediaItem> items = co_await commands::media_embeddings::current_media(*state);
    co_return get_media_result(items, args);
}

runtime::Task<ToolResult> run_grep_media(std::shared_ptr<state::app::AppState> state, std::string args) {
    std::vector<types::MediaItem> items = co_await commands::media_embeddings::current_media(*state);
    co_return grep_media_result(items, args);
}

void merge_import(nlohmann::json& result, const nlohmann::json& import) {
    if (!import.is_object()) return;
    if (!result.is_object()) result = nlohmann::json::object();
    for (const auto& [key, value] : import.items()) {
        auto held = result.find(key);
        if (value.is_array() && held != result.end() && held->is_array()) {
            for (const auto& entry : value) held->push_back(entry);
        } else {
            result[key] = value;
        }
    }
}

ToolResult complete_link_import(nlohmann::json result) {
    if (!result.is_object()) result = nlohmann::json::object();
    const auto imported = result.find("imported");
    const bool nothing_imported = imported == result.end() || !imported->is_array() || imported->empty();
    bool all_vimeo = false;
    if (auto failures = result.find("failures"); failures != result.end() && failures->is_array()) {
        all_vimeo = !failures->empty();
        for (auto& entry : *failures) {
            if (is_vimeo_sign_in_failure(entry)) {
                entry["error"] = kVimeoSignInMessage;
            } else {
                all_vimeo = false;
            }
        }
    }
    if (all_vimeo && nothing_imported) {
        result["code"] = "VimeoLoginRequired";
        result["error"] = kVimeoSignInMessage;
    }
    return ToolResult{compact_json(result), nothing_imported};
}

runtime::Task<ToolResult> run_search_media(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           const nlohmann::json& args, ToolCtx tool) {
    auto read = json::from_value<QueryArg>(args);
    if (!read) co_return ToolResult{"invalid args for search_media: " + read.error().to_string(), true};
    auto answer = co_await tavik::media_embeddings::search::find(app, *state, std::move(read->query), std::move(tool));
    if (!answer) co_return ToolResult{answer.error().to_string(), true};
    co_return ToolResult{std::move(*answer), false};
}

}  // namespace tavik::commands::agent_tools::executor_media
