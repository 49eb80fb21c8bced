#include "agent/tools/web_search_keyless.hpp"

#include <fmt/format.h>
#include <array>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "agent/tools/web_page.hpp"
#include "agent/tools/web_request.hpp"
#include "utils/http_download.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

struct KeylessCurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct SearchReplySink {
    std::string body;
    bool over = false;
};

// The bound holds while the reply arrives: a service that keeps sending is
// cut off at the cap rather than read into memory first.
std::size_t on_search_reply(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<SearchReplySink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > kMaxSearchReply) {
        sink->over = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct PostedSearch {
    long status = 0;
    std::string body;
};

std::expected<PostedSearch, std::string> post_search_call(const std::string& endpoint, const std::string& payload) {
    std::unique_ptr<CURL, KeylessCurlFree> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("failed to build search client: cannot start a transfer"));
    std::unique_ptr<curl_slist, KeylessCurlFree> headers;
    for (const char* line : {"Content-Type: application/json", "Accept: application/json, text/event-stream"}) {
        curl_slist* grown = curl_slist_append(headers.get(), line);
        if (grown == nullptr) return std::unexpected(std::string("failed to build search client: out of memory"));
        (void)headers.release();
        headers.reset(grown);
    }
    const std::string agent = web_user_agent();
    SearchReplySink sink;
    std::array<char, CURL_ERROR_SIZE> error{};
    CURL* c = curl.get();
    bool ok = curl_easy_setopt(c, CURLOPT_URL, endpoint.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_search_reply) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(&sink)) == CURLE_OK;
    ok = ok && curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error.data()) == CURLE_OK;
    if (!ok) return std::unexpected(std::string("failed to build search client: an option was refused"));
    const CURLcode rc = curl_easy_perform(c);
    if (sink.over) return std::unexpected(fmt::format("search reply exceeds {} bytes", kMaxSearchReply));
    if (rc != CURLE_OK) {
        const std::string why = error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(rc));
        if (!sink.body.empty()) return std::unexpected("failed to read search reply: " + why);
        return std::unexpected("search request failed: " + why);
    }
    PostedSearch posted;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &posted.status);
    posted.body = std::move(sink.body);
    return posted;
}

std::vector<std::string_view> reply_lines(std::string_view text, bool at_carriage_return) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || (at_carriage_return && text[i] == '\r')) {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

std::string search_snippet(const std::vector<std::string>& parts) {
    return bounded_text(utils::join(parts, " "), kSearchSnippetChars);
}

bool is_exa_header(std::string_view line) {
    for (std::string_view h : {"Title:", "URL:", "Highlights:", "Published:", "Author:"}) {
        if (line.starts_with(h)) return true;
    }
    return false;
}

}  // namespace

std::expected<std::string, std::string> mcp_text(std::string_view body) {
    std::vector<std::string_view> candidates;
    const std::string_view whole = utils::trim_ascii_space(body);
    if (whole.starts_with('{')) candidates.push_back(whole);
    for (std::string_view line : reply_lines(body, true)) {
        if (line.size() >= 6 && line.starts_with("data: ")) candidates.push_back(line.substr(6));
    }
    for (std::string_view candidate : candidates) {
        auto parsed = json::parse_value(utils::trim_ascii_space(candidate));
        if (!parsed || !parsed->is_object()) continue;
        const nlohmann::json& reply = *parsed;
        if (auto error = reply.find("error"); error != reply.end()) {
            const auto message = error->is_object() ? error->find("message") : error->end();
            if (error->is_object() && message != error->end() && message->is_string()) {
                return std::unexpected("search engine error: " + message->get<std::string>());
            }
            return std::unexpected("search engine error: " + error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        const auto result = reply.find("result");
        if (result == reply.end() || !result->is_object()) continue;
        std::vector<std::string> texts;
        if (auto content = result->find("content"); content != result->end() && content->is_array()) {
            for (const auto& item : *content) {
                if (!item.is_object()) continue;
                auto text = item.find("text");
                if (text != item.end() && text->is_string()) texts.push_back(text->get<std::string>());
            }
        }
        if (auto flag = result->find("isError"); flag != result->end() && flag->is_boolean() && flag->get<bool>()) {
            return std::unexpected("search engine error: " + utils::join(texts, " "));
        }
        for (auto& text : texts) {
            if (!text.empty()) return std::move(text);
        }
    }
    return std::unexpected(std::string("search engine reply held no results"));
}

runtime::Task<std::expected<std::string, std::string>> mcp_call(std::string endpoint, std::string tool,
                                                                nlohmann::json arguments) {
    nlohmann::ordered_json request;
    request["jsonrpc"] = "2.0";
    request["id"] = 1;
    request["method"] = "tools/call";
    request["params"]["name"] = tool;
    request["params"]["arguments"] = std::move(arguments);
    std::string payload = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto work = [endpoint = std::move(endpoint), payload = std::move(payload)] { return post_search_call(endpoint, payload); };
    auto posting = runtime::spawn_blocking(std::move(work));
    auto posted = co_await std::move(posting);
    if (!posted) co_return std::unexpected(std::move(posted.error()));
    const std::string text = utils::lossy_utf8(posted->body);
    if (posted->status < 200 || posted->status > 299) {
        const std::string_view reason = utils::http_reason_phrase(static_cast<int>(posted->status));
        const std::string status =
            reason.empty() ? std::to_string(posted->status) : fmt::format("{} {}", posted->status, reason);
        co_return std::unexpected(fmt::format("search returned HTTP {}: {}", status, bounded_text(text, 200)));
    }
    co_return mcp_text(text);
}

std::vector<WebSearchResult> parse_exa(std::string_view text, std::size_t limit) {
    std::vector<WebSearchResult> results;
    std::vector<std::string_view> blocks;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find("\n---\n", start);
        blocks.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 5;
    }
    for (std::string_view block : blocks) {
        if (results.size() >= limit) break;
        std::string title;
        std::optional<std::string> url;
        std::vector<std::string> highlights;
        bool in_highlights = false;
        for (std::string_view raw : reply_lines(block, false)) {
            if (raw.ends_with('\r')) raw.remove_suffix(1);
            const std::string_view line = utils::trim_ascii_space(raw);
            if (is_exa_header(line)) {
                in_highlights = false;
                if (line.starts_with("Title:")) title = std::string(utils::trim_ascii_space(line.substr(6)));
                if (line.starts_with("URL:")) url = std::string(utils::trim_ascii_space(line.substr(4)));
                if (line.starts_with("Highlights:")) in_highlights = true;
                continue;
            }
            if (in_highlights && !line.empty()) highlights.emplace_back(line);
        }
        if (!url) continue;
        results.push_back(WebSearchResult{std::move(title), std::move(*url), search_snippet(highlights)});
    }
    return results;
}

std::expected<std::vector<WebSearchResult>, std::string> parse_parallel(std::string_view text, std::size_t limit) {
    auto parsed = json::parse_value(text);
    if (!parsed) return std::unexpected("unexpected Parallel reply: " + parsed.error().to_string());
    std::vector<WebSearchResult> results;
    if (!parsed->is_object()) return results;
    const auto list = parsed->find("results");
    if (list == parsed->end() || !list->is_array()) return results;
    for (const auto& item : *list) {
        if (results.size() >= limit) break;
        if (!item.is_object()) continue;
        const auto url = item.find("url");
        if (url == item.end() || !url->is_string()) continue;
        std::vector<std::string> excerpts;
        if (auto found = item.find("excerpts"); found != item.end() && found->is_array()) {
            for (const auto& e : *found) {
                if (e.is_string()) excerpts.push_back(e.get<std::string>());
            }
        }
        std::string title;
        if (auto found = item.find("title"); found != item.end() && found->is_string()) title = found->get<std::string>();
        results.push_back(WebSearchResult{std::move(title), url->get<std::string>(), search_snippet(excerpts)});
    }
    return results;
}

std::string document_title(std::string_view text) {
    for (std::string_view raw : reply_lines(text, false)) {
        const std::string_view line = utils::trim_ascii_space(raw);
        if (line.size() < 2) continue;
        if (line.starts_with("# ")) return std::string(utils::trim_ascii_space(line.substr(2)));
        if (line.starts_with("Title:")) return std::string(utils::trim_ascii_space(line.substr(6)));
    }
    return {};
}

const std::string& parallel_session_id() {
    static const std::string id = utils::Uuid::v4().to_simple_string();
    return id;
}

runtime::Task<KeylessSearch> keyless_search(std::string query, std::size_t limit, KeylessEndpoints endpoints) {
    KeylessSearch out;
    const std::string trimmed(utils::trim_unicode_space(query));

    nlohmann::json exa_args{{"query", trimmed}, {"numResults", limit}};
    auto asking_exa = mcp_call(endpoints.exa, "web_search_exa", std::move(exa_args));
    auto exa = co_await std::move(asking_exa);
    if (!exa) {
        out.failures.push_back("Exa: " + exa.error());
    } else {
        auto found = parse_exa(*exa, limit);
        if (!found.empty()) {
            out.results = std::move(found);
            out.service = "Exa";
            co_return out;
        }
        out.failures.emplace_back("Exa: no results");
    }

    nlohmann::json parallel_args{
        {"objective", trimmed}, {"search_queries", nlohmann::json::array({trimmed})}, {"session_id", parallel_session_id()}};
    auto asking_parallel = mcp_call(endpoints.parallel, "web_search", std::move(parallel_args));
    auto parallel = co_await std::move(asking_parallel);
    std::expected<std::vector<WebSearchResult>, std::string> found =
        parallel ? parse_parallel(*parallel, limit) : std::unexpected(parallel.error());
    if (!found) {
        out.failures.push_back("Parallel: " + found.error());
    } else if (found->empty()) {
        out.failures.emplace_back("Parallel: no results");
    } else {
        out.results = std::move(*found);
        out.service = "Parallel";
    }
    co_return out;
}

runtime::Task<std::expected<KeylessPage, std::string>> keyless_fetch(std::string url, KeylessEndpoints endpoints) {
    nlohmann::json args{{"urls", nlohmann::json::array({url})}, {"maxCharacters", kKeylessFetchChars}};
    auto asking = mcp_call(endpoints.exa, "web_fetch_exa", std::move(args));
    auto text = co_await std::move(asking);
    if (!text) co_return std::unexpected(std::move(text.error()));
    KeylessPage page;
    page.title = document_title(*text);
    page.text = std::move(*text);
    co_return page;
}

}  // namespace tavik::commands::agent_tools::web
