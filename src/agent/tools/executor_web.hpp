#pragma once
// The executor's entries for `web_fetch` and `web_search`: the arguments
// read from the call, the web module's work, and its outcome as a tool
// result. A fetched picture is saved into the picture folder; a page is
// answered as its title, text and pictures.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/executor_media.hpp"
#include "agent/tools/web_request.hpp"
#include "agent/tools/web_search_keyless.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::platform {
class HiddenPages;
}

namespace tavik::commands::agent_tools::web {

struct WebFetchArgs {
    std::string url;
};

struct WebSearchArgs {
    std::string query;
    std::optional<std::uint64_t> limit;  // absent or null: 10
    std::optional<std::string> source;
    std::optional<std::string> region;
    std::optional<std::string> period;

    std::uint64_t wanted_results() const { return limit.value_or(10); }
};

// Where searches go: the base address of DuckDuckGo's HTML results page, to
// which the query is added as `q`, and the main site its result links are
// resolved against (settings; tests point them at stand-ins).
inline constexpr std::string_view kDefaultSearchBase = "https://html.duckduckgo.com/html/";
inline constexpr std::string_view kDefaultDuckDuckGoSite = "https://duckduckgo.com/";

// What the two tools reach the web with. The resolver and the address check
// are part of it so that a test can map a stand-in's name to its loopback
// address without touching settings or the environment.
struct WebServices {
    RequestOptions request;
    std::string search_base = std::string(kDefaultSearchBase);
    std::string duckduckgo_site = std::string(kDefaultDuckDuckGoSite);
    // A Wikipedia edition's address, "{lang}" standing for ko or en.
    std::string wikipedia_pattern = "https://{lang}.wikipedia.org";
    // YouTube's site, under which its results page, Shorts pages and player
    // endpoint lie.
    std::string youtube_site = "https://www.youtube.com";
    // The desktop shell's hidden pages, where the TikTok source opens
    // TikTok's search page; none: that source fails.
    std::shared_ptr<platform::HiddenPages> hidden_pages;
    // The keyless services a PDF document is read through.
    KeylessEndpoints keyless;
    // Reads a document address (PDF); empty: through the keyless document
    // service at `keyless`.
    std::function<runtime::Task<std::expected<std::string, std::string>>(utils::Url)> fetch_document;
    // Uploads a saved picture so that the model is shown it, answering the
    // rebuilt result text; empty: the result stays as it is.
    std::function<runtime::Task<std::expected<std::string, std::string>>(std::string result, std::string path)>
        show_picture;
};

// How a saved picture reaches the model: the file uploaded to the product
// server (`upload_file_keyed`) and the result given its key as the frame the
// model looks at (`with_seen_frame`); the server's error text otherwise.
// Without a client (no product server in this process) pictures are not
// shown.
std::function<runtime::Task<std::expected<std::string, std::string>>(std::string result, std::string path)>
show_through(std::shared_ptr<server::TavikServerClient> client);

// `sources` in the project's AI studio media folder; without one, the
// private (0700) `web-images` in the user's cache folder, never a folder of
// the shared temporary one, where another user could plant or read the
// pictures. Empty when no private folder can be had (saving then fails).
std::filesystem::path picture_folder(const types::ProjectState* project);

// The results page address of `query` under `base`, as its form-encoded
// `q` pair.
std::expected<utils::Url, std::string> search_address(std::string_view query, std::string_view base);

}  // namespace tavik::commands::agent_tools::web

namespace tavik::commands::agent_tools::executor_web {

using executor_media::ToolResult;

runtime::Task<ToolResult> run_web_fetch(std::string args, std::filesystem::path pictures, web::WebServices services);
runtime::Task<ToolResult> run_web_search(std::string args, web::WebServices services);

// The result text with the saved picture shown to the model when one was
// saved and the upload succeeds; unchanged otherwise (a failed upload is
// logged, the tool still succeeds).
runtime::Task<std::string> with_picture_frame(std::string result, const web::WebServices& services);

}  // namespace tavik::commands::agent_tools::executor_web

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::web::WebFetchArgs>
    : tavik::json::Record<tavik::commands::agent_tools::web::WebFetchArgs, "WebFetchArgs"> {
    using A = tavik::commands::agent_tools::web::WebFetchArgs;
    static constexpr auto fields = std::tuple{field<"url">(&A::url)};
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::web::WebSearchArgs>
    : tavik::json::Record<tavik::commands::agent_tools::web::WebSearchArgs, "WebSearchArgs"> {
    using A = tavik::commands::agent_tools::web::WebSearchArgs;
    static constexpr auto fields = std::tuple{
        field<"query">(&A::query),
        field<"limit">(&A::limit).with_default(),
        field<"source">(&A::source).with_default(),
        field<"region">(&A::region).with_default(),
        field<"period">(&A::period).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::web::WebFetchArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::web::WebSearchArgs);
