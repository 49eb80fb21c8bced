#include "mcp_connector/kling_upload.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "mcp_connector/adapter_calls.hpp"
#include "mcp_connector/adapter_providers.hpp"
#include "mcp_connector/adapters.hpp"
#include "server/client.hpp"
#include "server/download_cache.hpp"
#include "server/http_client.hpp"
#include "utils/utf8.hpp"

namespace tavik::mcp_connector::adapters::kling_upload {

namespace {

// Held weakly: the application owns its client, and a process-wide owner
// would outlive the run time its timers belong to.
std::mutex g_client_mutex;
std::weak_ptr<const server::TavikServerClient> g_client;

std::shared_ptr<const server::TavikServerClient> download_client() {
    std::lock_guard lock(g_client_mutex);
    return g_client.lock();
}

// The client's sentence without the address it was sent to: the upload URL
// carries Kling's signature for this one file.
std::string without_url(std::string text, const std::string& url) {
    for (std::size_t at; !url.empty() && (at = text.find(url)) != std::string::npos;) text.erase(at, url.size());
    return text;
}

}  // namespace

void set_download_client(const std::shared_ptr<const server::TavikServerClient>& client) {
    std::lock_guard lock(g_client_mutex);
    g_client = client;
}

std::expected<std::string, std::string> post_reference(const std::string& upload_url, const std::string& ticket,
                                                       const std::string& path, const std::string& file_name,
                                                       const std::string& content_type, std::uint64_t size) {
    std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
        if (f != nullptr) std::fclose(f);
    });
    if (!file) return std::unexpected(std::string(std::strerror(errno)));
    server::HttpSettings settings;
    settings.total_timeout = std::chrono::seconds(120);
    auto client = server::HttpClient::create(std::move(settings));
    if (!client) return std::unexpected("Kling upload failed: " + without_url(client.error(), upload_url));
    server::Request request;
    request.method = "POST";
    request.url = upload_url;
    request.leading_form_fields = {{"ticket", ticket}};
    request.file_part = server::FilePart{"file", file, file_name, content_type, size};
    auto answer = client->send(request);
    if (!answer) return std::unexpected("Kling upload failed: " + without_url(answer.error(), upload_url));
    if (answer->status >= 400 && answer->status <= 599) {
        return std::unexpected("Kling upload refused: HTTP " + std::to_string(answer->status));
    }
    const nlohmann::json reply = nlohmann::json::parse(answer->body, nullptr, false);
    if (reply.is_discarded()) return std::unexpected(std::string("Kling upload reply: the answer is not JSON"));
    return kling_inputs::uploaded_url(reply);
}

runtime::Task<std::expected<ToolReply, std::string>> import(const AccountScope& scope, nlohmann::json arguments) {
    const nlohmann::json url = arguments.is_object() && arguments.contains("url") ? arguments["url"] : nullptr;
    if (!kling_inputs::public_url(url)) {
        co_return std::unexpected(std::string("Kling reference import needs a public HTTPS download URL"));
    }
    if (!(arguments.contains("type") && arguments["type"] == "image")) {
        co_return std::unexpected(std::string("Kling reference import requires an image"));
    }
    const auto client = download_client();
    if (!client) co_return std::unexpected(std::string("Kling reference import is not available: no download cache"));
    auto downloading = server::download_to_temp(*client, url.get<std::string>());
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) co_return std::unexpected(downloaded.error().to_string());
    const std::filesystem::path path(*downloaded);
    const std::string extension = path.has_extension() ? path.extension().string().substr(1) : "";
    std::string content_type;
    if (extension == "png") {
        content_type = "image/png";
    } else if (extension == "jpg" || extension == "jpeg") {
        content_type = "image/jpeg";
    } else {
        co_return std::unexpected(std::string("Kling upload requires a PNG or JPEG reference image"));
    }
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) co_return std::unexpected(error.message());
    const std::string file_name = utils::lossy_utf8(path.filename().string());
    if (file_name.empty()) co_return std::unexpected(std::string("Kling reference has no filename"));

    nlohmann::json ticket_request = {{"filename", file_name}, {"contentType", content_type}, {"size", size}};
    auto asking = read(scope, ConnectorId::kling, "file_upload", std::move(ticket_request));
    auto reply = co_await std::move(asking);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const nlohmann::json found = payload(*reply);
    nlohmann::json endpoint = nullptr;
    nlohmann::json ticket = nullptr;
    if (found.is_object()) {
        endpoint = found.contains("uploadUrl") && found["uploadUrl"].is_string()
                       ? found["uploadUrl"]
                       : (found.contains("upload_url") ? found["upload_url"] : nlohmann::json(nullptr));
        if (found.contains("ticket")) ticket = found["ticket"];
    }
    if (!kling_inputs::public_url(endpoint)) co_return std::unexpected(std::string("Kling returned no HTTPS upload endpoint"));
    if (!ticket.is_string()) co_return std::unexpected(std::string("Kling returned no upload ticket"));

    auto posting = runtime::spawn_blocking([endpoint = endpoint.get<std::string>(), ticket = ticket.get<std::string>(),
                                            path = path.string(), file_name, content_type, size] {
        return post_reference(endpoint, ticket, path, file_name, content_type, size);
    });
    auto posted = co_await std::move(posting);
    if (!posted) co_return std::unexpected(std::move(posted.error()));
    co_return ok(nlohmann::json{{"media_id", *posted}});
}

}  // namespace tavik::mcp_connector::adapters::kling_upload
