#include "agent/tools/tools_media.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/media_json.hpp"
#include "commands/media_embeddings/lookup.hpp"
#include "types/media.hpp"
#include "types/media_bin.hpp"
#include "utils/utf8.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::tools_media {

namespace {

namespace intent = tavik::media_embeddings::search_intent;

// The words of the lowered query, split at runs of white space. A word of
// two bytes or fewer ("a", "of") says nothing about media; a repeated word
// counts each time, so repeating it weighs it more.
std::vector<std::string> terms_of(std::string_view lowered) {
    std::vector<std::string> terms;
    std::string word;
    auto flush = [&] {
        if (word.size() > 2) terms.push_back(word);
        word.clear();
    };
    for (std::size_t at = 0; at < lowered.size();) {
        if (const std::size_t n = utils::unicode_space_at(lowered, at)) {
            flush();
            at += n;
        } else {
            word.push_back(lowered[at++]);
        }
    }
    flush();
    return terms;
}

}  // namespace

std::string first_characters(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, utils::utf8_offset(text, count)));
}

std::string media_haystack(const types::MediaItem& item) {
    std::string tags;
    for (const auto& tag : item.tags) {
        if (!tags.empty()) tags += ' ';
        tags += tag;
    }
    return intent::lowered(item.file_name + " " + item.description.value_or("") + " " + tags + " " +
                           item.transcript.value_or(""));
}

nlohmann::json imported_json(const types::MediaItem& item) {
    const auto& info = item.media_info;
    const auto finite = [](double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); };
    return nlohmann::json{{"duration_sec", finite(info.duration)},
                          {"file_name", item.file_name},
                          {"folder_id", item.folder_id ? nlohmann::json(item.folder_id->to_string()) : nlohmann::json()},
                          {"fps", finite(info.fps)},
                          {"has_audio", info.has_audio},
                          {"height", info.height},
                          {"media_id", item.id.to_string()},
                          {"width", info.width}};
}

runtime::Task<Result<std::string>> search_media_filtered(state::app::AppState& state, std::string query,
                                                         std::optional<intent::RequestedMediumValue> medium) {
    const auto terms = terms_of(intent::lowered(query));
    if (terms.empty()) co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"search_media: query too short"}));
    auto items = co_await commands::media_embeddings::current_media(state);
    struct Hit {
        std::size_t score;
        const types::MediaItem* item;
    };
    std::vector<Hit> hits;
    for (const auto& item : items) {
        if (!types::media::is_media_bin_item(item) || !intent::satisfies(medium, item)) continue;
        const std::string haystack = media_haystack(item);
        std::size_t score = 0;
        for (const auto& term : terms) {
            if (haystack.find(term) != std::string::npos) ++score;
        }
        if (score > 0) hits.push_back({score, &item});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    nlohmann::json results = nlohmann::json::array();
    for (std::size_t i = 0; i < hits.size() && i < kKeywordResults; ++i) {
        nlohmann::json preview = media_json::media_json_preview(*hits[i].item);
        preview["score"] = hits[i].score;
        results.push_back(std::move(preview));
    }
    const std::size_t count = results.size();
    nlohmann::json answer = {{"count", count},
                             {"omitted", hits.size() - count},
                             {"results", std::move(results)},
                             {"total_matches", hits.size()}};
    co_return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::commands::agent_tools::tools_media
