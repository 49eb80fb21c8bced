#include "agent/tools/executor_web.hpp"

#include <fmt/format.h>

#include "agent/tools/tool_result.hpp"
#include "agent/tools/web_address.hpp"
#include "agent/tools/web_page.hpp"
#include "agent/tools/web_pictures.hpp"
#include "agent/tools/web_search.hpp"
#include "ai_studio/media_dir.hpp"
#include "server/client.hpp"
#include "server/transfer.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::web::WebFetchArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::web::WebSearchArgs);

namespace tavik::commands::agent_tools::web {


std::function<runtime::Task<std::expected<std::string, std::string>>(std::string result, std::string path)>
show_through(std::shared_ptr<server::TavikServerClient> client) {
    if (!client) return {};
    return [client = std::move(client)](std::string result,
                                        std::string path) -> runtime::Task<std::expected<std::string, std::string>> {
        auto uploading = server::upload_file_keyed(*client, std::filesystem::path(path));
        auto uploaded = co_await std::move(uploading);
        if (!uploaded) co_return std::unexpected(uploaded.error().to_string());
        co_return with_seen_frame(result, uploaded->s3_key);
    };
}

std::filesystem::path picture_folder(const types::ProjectState* project) {
    if (project != nullptr) {
        if (auto media = commands::ai_studio::ai_studio_media_dir(*project)) return *media / "sources";
    }
    auto cache = utils::cache_dir();
    if (!cache) return {};
    auto folder = utils::ensure_private_dir(*cache / "web-images");
    if (!folder) {
        log::warn("agent_tools", fmt::format("web_fetch: no private picture folder: {}", folder.error().to_string()));
        return {};
    }
    return *folder;
}

std::expected<utils::Url, std::string> search_address(std::string_view query, std::string_view base) {
    std::string address(base);
    address += address.find('?') == std::string::npos ? '?' : '&';
    address += "q=" + utils::form_urlencode_component(query);
    return validate_public_http_url(address);
}

}  // namespace tavik::commands::agent_tools::web

namespace tavik::commands::agent_tools::executor_web {

namespace {

ToolResult web_error(std::string_view message) { return ToolResult{tool_result::error_json(message), true}; }

bool pdf_path(const utils::Url& url) {
    return utils::ascii_lower(url.pathname()).ends_with(".pdf");
}

runtime::Task<std::expected<std::string, std::string>> read_document(const web::WebServices& services, utils::Url url) {
    if (!services.fetch_document) {
        // The tool has no PDF reader of its own: the keyless service reads
        // the document and answers its text.
        const std::string address = url.href();
        auto asking = web::keyless_fetch(address, services.keyless);
        auto page = co_await std::move(asking);
        if (!page) co_return std::unexpected(std::move(page.error()));
        nlohmann::ordered_json out;
        out["url"] = address;
        out["title"] = page->title;
        out["text"] = web::bounded_text(page->text, web::kPageTextChars);
        co_return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    auto reading = services.fetch_document(std::move(url));
    auto read = co_await std::move(reading);
    co_return read;
}

}  // namespace

runtime::Task<std::string> with_picture_frame(std::string result, const web::WebServices& services) {
    const auto path = web::saved_picture_path(result);
    if (!path || !services.show_picture) co_return result;
    auto showing = services.show_picture(result, *path);
    auto shown = co_await std::move(showing);
    if (!shown) {
        log::warn("agent_tools", fmt::format("web_fetch: picture upload for a look failed: {}", shown.error()));
        co_return result;
    }
    co_return std::move(*shown);
}

runtime::Task<ToolResult> run_web_fetch(std::string args, std::filesystem::path pictures, web::WebServices services) {
    auto read = json::from_text<web::WebFetchArgs>(args);
    if (!read) co_return web_error("invalid args for web_fetch: " + read.error().to_string());
    auto url = web::validate_public_http_url(read->url);
    if (!url) co_return web_error(url.error());

    std::expected<std::string, std::string> outcome;
    if (pdf_path(*url)) {
        outcome = co_await read_document(services, *url);
    } else {
        auto fetching = web::request_public(*url, services.request);
        auto fetched = co_await std::move(fetching);
        const std::string* body = fetched ? &fetched->body : nullptr;
        if (!fetched) {
            outcome = std::unexpected(std::move(fetched.error()));
        } else if (body->starts_with("%PDF")) {
            // Read at the address that answered, after the redirects.
            outcome = co_await read_document(services, fetched->url);
        } else if (auto format = web_pictures::picture_format(*body); format && *format != "svg") {
            outcome = web::save_image(fetched->url, *body, *format, pictures);
        } else {
            // Relative links and pictures resolve against the final address.
            outcome = web::page_result(*body, fetched->url);
        }
    }
    if (!outcome) co_return web_error(outcome.error());
    std::string shown = co_await with_picture_frame(std::move(*outcome), services);
    co_return ToolResult{std::move(shown), false};
}

runtime::Task<ToolResult> run_web_search(std::string args, web::WebServices services) {
    auto read = json::from_text<web::WebSearchArgs>(args);
    if (!read) co_return web_error("invalid args for web_search: " + read.error().to_string());
    auto searching = web::web_search(std::move(*read), std::move(services));
    auto found = co_await std::move(searching);
    if (!found) co_return web_error(found.error());
    co_return ToolResult{std::move(*found), false};
}

}  // namespace tavik::commands::agent_tools::executor_web
