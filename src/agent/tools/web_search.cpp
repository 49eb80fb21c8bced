#include "agent/tools/web_search.hpp"

#include <algorithm>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent/tools/web_address.hpp"
#include "agent/tools/web_page.hpp"
#include "agent/tools/web_request.hpp"
#include "agent/tools/web_search_fallback.hpp"
#include "agent/tools/web_search_shorts.hpp"
#include "agent/tools/web_search_tiktok.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/gumbo_flat.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

std::optional<WebSearchResult> duckduckgo_hit(const GumboNode& result, const utils::Url& site) {
    const GumboNode* link = utils::gumbo_flat::first_with_class(result, "result__a");
    if (link == nullptr) return std::nullopt;
    const GumboAttribute* href = gumbo_get_attribute(&link->v.element.attributes, "href");
    if (href == nullptr) return std::nullopt;
    auto resolved = utils::parse_url(href->value, &site);
    if (!resolved) return std::nullopt;
    std::string target;
    if (resolved->host == site.host) {
        // DuckDuckGo's own redirect link: the page it leads to is `uddg`.
        auto uddg = utils::form_query_value(resolved->query.value_or(""), "uddg");
        if (!uddg) return std::nullopt;
        target = std::move(*uddg);
    } else {
        target = resolved->href();
    }
    auto checked = validate_public_http_url(target);
    if (!checked) return std::nullopt;
    WebSearchResult hit;
    hit.url = checked->href();
    hit.title = normalize_whitespace(utils::gumbo_flat::text_content(*link));
    if (const GumboNode* snippet = utils::gumbo_flat::first_with_class(result, "result__snippet")) {
        hit.snippet = normalize_whitespace(utils::gumbo_flat::text_content(*snippet));
    }
    return hit;
}

bool shows_bot_check(std::string_view text) {
    return text.find("anomaly.js") != std::string_view::npos || text.find("anomaly-modal") != std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> search_reply(std::string_view engine,
                                                     const std::vector<WebSearchResult>& results,
                                                     const std::vector<std::string>& skipped) {
    try {
        nlohmann::json out = nlohmann::json::object();  // keys kept sorted
        out["engine"] = engine;
        nlohmann::json hits = nlohmann::json::array();
        for (const auto& r : results) hits.push_back({{"snippet", r.snippet}, {"title", r.title}, {"url", r.url}});
        out["results"] = std::move(hits);
        if (!skipped.empty()) out["skipped"] = skipped;
        return out.dump();
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("failed to encode search results: {}", e.what()));
    }
}

std::vector<WebSearchResult> extract_duckduckgo_results(std::string_view html, std::size_t limit,
                                                         std::string_view site) {
    std::vector<WebSearchResult> hits;
    auto root = utils::parse_url(site);
    if (!root || limit == 0) return hits;
    const utils::gumbo_flat::Parsed parsed(html);
    const GumboNode* document = parsed.document();
    if (document == nullptr) return hits;
    utils::gumbo_flat::for_each_element(*document, [&](const GumboNode& e) {
        if (!utils::gumbo_flat::has_class(e, "result")) return true;
        if (auto hit = duckduckgo_hit(e, *root)) hits.push_back(std::move(*hit));
        return hits.size() < limit;
    });
    return hits;
}

runtime::Task<std::expected<std::string, std::string>> web_search(WebSearchArgs args, WebServices services) {
    const std::string query(utils::trim_unicode_space(args.query));
    if (query.empty()) co_return std::unexpected(std::string("query must not be empty"));
    const std::size_t limit =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(args.wanted_results(), 1, kMaxSearchResults));
    if (args.source == "tiktok") {
        tiktok::Services tiktok_services;
        tiktok_services.pages = services.hidden_pages;
        auto searching = tiktok::search(query, args.period, limit, std::move(tiktok_services));
        auto found = co_await std::move(searching);
        if (!found) co_return std::unexpected(std::move(found.error()));
        std::vector<std::string> note;
        if (found->note) note.push_back(std::move(*found->note));
        co_return search_reply("TikTok", found->results, note);
    }
    if (args.source == "youtube_shorts") {
        ShortsOptions shorts{services.youtube_site, services.request};
        auto searching = youtube_shorts_search(query, args.region, args.period, limit, std::move(shorts));
        auto found = co_await std::move(searching);
        if (!found) co_return std::unexpected(std::move(found.error()));
        std::vector<std::string> note;
        if (found->note) note.push_back(std::move(*found->note));
        co_return search_reply("YouTube Shorts", found->results, note);
    }

    auto asking = keyless_search(query, limit, services.keyless);
    KeylessSearch keyless = co_await std::move(asking);
    std::vector<std::string> lines = std::move(keyless.failures);
    if (!keyless.results.empty()) co_return search_reply(keyless.service, keyless.results, lines);

    auto address = search_address(query, services.search_base);
    if (!address) {
        lines.push_back("DuckDuckGo: search URL is invalid: " + address.error());
    } else {
        auto fetching = request_public(*address, services.request);
        auto fetched = co_await std::move(fetching);
        if (!fetched) {
            lines.push_back("DuckDuckGo: " + fetched.error());
        } else {
            const std::string text = utils::lossy_utf8(fetched->body);
            if (shows_bot_check(text)) {
                lines.push_back("DuckDuckGo: " + std::string(kBotCheckMessage));
            } else {
                auto hits = extract_duckduckgo_results(text, limit, services.duckduckgo_site);
                if (!hits.empty()) co_return search_reply("DuckDuckGo", hits, lines);
                lines.emplace_back("DuckDuckGo: no results");
            }
        }
    }

    WikipediaOptions wikipedia;
    wikipedia.edition_pattern = services.wikipedia_pattern;
    wikipedia.request = services.request;
    auto searching = wikipedia_search(query, limit, std::move(wikipedia));
    auto found = co_await std::move(searching);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!found->empty()) co_return search_reply("Wikipedia", *found, lines);
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += "; ";
        joined += line;
    }
    co_return std::unexpected(fmt::format(
        "no search engine found anything ({}; Wikipedia: no match). Try other words, or open a source you know with "
        "web_fetch.",
        joined));
}

}  // namespace tavik::commands::agent_tools::web
