#include "agent/tools/tools_media.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/media_embeddings/lookup.hpp"
#include "types/media.hpp"
#include "types/media_bin.hpp"
#include "utils/utf8.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::tools_media {

namespace {

namespace intent = tavik::media_embeddings::search_intent;

constexpr std::size_t kDescriptionCut = 300;

bool is_separator(char c) {
    return c == ',' || c == '.' || c == ';' || c == ':' || c == '!' || c == '?' || c == '"' || c == '\'' ||
           c == '(' || c == ')' || c == '[' || c == ']' || c == '/' || c == '\\';
}

// Words of the lowered query, split at Unicode white space and ASCII
// punctuation; a lone ASCII letter or digit ("a") says nothing about media.
std::vector<std::string> terms_of(std::string_view lowered) {
    std::vector<std::string> terms;
    std::string word;
    auto flush = [&] {
        const bool lone_ascii = word.size() == 1 && utils::is_ascii_alnum(word[0]);
        if (!word.empty() && !lone_ascii && std::find(terms.begin(), terms.end(), word) == terms.end()) {
            terms.push_back(word);
        }
        word.clear();
    };
    for (std::size_t at = 0; at < lowered.size();) {
        if (const std::size_t n = utils::unicode_space_at(lowered, at)) {
            flush();
            at += n;
        } else if (is_separator(lowered[at])) {
            flush();
            ++at;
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
        const std::string haystack = intent::lowered(item.file_name + "\n" + item.description.value_or(""));
        std::size_t score = 0;
        for (const auto& term : terms) {
            if (haystack.find(term) != std::string::npos) ++score;
        }
        if (score > 0) hits.push_back({score, &item});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    nlohmann::json results = nlohmann::json::array();
    for (std::size_t i = 0; i < hits.size() && i < kKeywordResults; ++i) {
        const auto& item = *hits[i].item;
        results.push_back({{"media_id", item.id.to_string()},
                           {"file_name", item.file_name},
                           {"duration_sec", item.media_info.duration},
                           {"description", first_characters(item.description.value_or(""), kDescriptionCut)},
                           {"score", hits[i].score}});
    }
    const std::size_t count = results.size();
    nlohmann::json answer = {{"results", std::move(results)},
                             {"count", count},
                             {"total_matches", hits.size()},
                             {"omitted", hits.size() - count}};
    co_return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::commands::agent_tools::tools_media
