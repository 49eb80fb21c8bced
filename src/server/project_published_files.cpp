#include "server/project_published_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "server/http_client.hpp"
#include "server/path_segment.hpp"
#include "server/transfer.hpp"
#include "utils/text.hpp"

namespace tavik::server::published_files {

namespace {

constexpr std::size_t kRefusalTextLimit = 64 * 1024;
// A project's whole list of records, bounded.
constexpr std::size_t kAnswerLimitBytes = std::size_t{64} << 20;

ServerError io_failure(int error) { return ServerError::from_io(std::error_code(error, std::generic_category())); }

// The new file the body streams into; closed on every path.
struct PartFile {
    int fd = -1;
    ~PartFile() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (wrote == 0) {
            error = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace

std::expected<std::string, ServerError> route(std::string_view server_project_id,
                                              std::optional<std::string_view> published_file_id,
                                              std::string_view suffix) {
    auto project = path_segment(server_project_id, "project id");
    if (!project) return std::unexpected(std::move(project.error()));
    std::string path = "/v0/collab/projects/" + *project + "/published-files";
    if (published_file_id) {
        auto file = path_segment(*published_file_id, "published file id");
        if (!file) return std::unexpected(std::move(file.error()));
        path += "/" + *file;
    }
    path += suffix;
    return path;
}

std::expected<std::string, ServerError> answer_text(const HttpResponse& response) {
    if (response.status == 401) return std::unexpected(ServerError::not_authenticated());
    if (response.status < 200 || response.status > 299) return std::unexpected(bad_status(response));
    return std::string(utils::trim_ascii_space(response.body));
}

namespace {

runtime::Task<std::expected<std::string, ServerError>> call_text_once(const TavikServerClient& client,
                                                                      std::string method, std::string path,
                                                                      std::optional<std::string> json_body) {
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    request->timeout = std::chrono::seconds(60);
    request->max_body_bytes = kAnswerLimitBytes;
    request->json_body = std::move(json_body);
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return answer_text(*answer);
}

}  // namespace

runtime::Task<std::expected<std::string, ServerError>> call_text(const TavikServerClient& client, std::string method,
                                                                 std::string path,
                                                                 std::optional<std::string> json_body) {
    const TavikServerClient* self = &client;
    auto once = [self, method, path, json_body]() { return call_text_once(*self, method, path, json_body); };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<std::string, ServerError>> get_project_published_file_download(
    const TavikServerClient& client, std::string server_project_id, std::string published_file_id) {
    auto path = route(server_project_id, published_file_id, "/download");
    if (!path) co_return std::unexpected(std::move(path.error()));
    std::string method = "GET";
    std::string target = std::move(*path);
    std::optional<std::string> no_body;
    co_return co_await call_text(client, std::move(method), std::move(target), std::move(no_body));
}

namespace {

std::expected<void, ServerError> fetch_published_content_into(const HttpClient& http, const std::string& url,
                                                              const std::filesystem::path& path,
                                                              std::uint64_t size_bytes, bool& created) {
    PartFile part;
    long status = 0;
    std::string refusal;
    std::optional<ServerError> failure;
    std::uint64_t received = 0;

    Request request;
    request.method = "GET";
    request.url = url;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kContentTimeout);
    request.on_answer_head = [&](long answered, const Headers&) {
        status = answered;
        if (status < 200 || status > 299) return;
        part.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (part.fd < 0) {
            failure = io_failure(errno);
        } else {
            created = true;
        }
    };
    request.body_sink = [&](std::string_view chunk) {
        if (failure) return false;
        if (status < 200 || status > 299) {
            if (refusal.size() < kRefusalTextLimit) refusal.append(chunk.substr(0, kRefusalTextLimit - refusal.size()));
            return true;
        }
        if (chunk.size() > size_bytes - received) {
            failure = ServerError::network("Published File content is larger than its record says");
            return false;
        }
        received += chunk.size();
        int error = 0;
        if (!write_all(part.fd, chunk, error)) {
            failure = io_failure(error);
            return false;
        }
        return true;
    };
    auto answer = http.send(request);
    if (failure) return std::unexpected(std::move(*failure));
    if (!answer) return std::unexpected(ServerError::network(std::move(answer.error())));
    if (status < 200 || status > 299) {
        return std::unexpected(ServerError::bad_status(static_cast<std::uint16_t>(answer->status), std::move(refusal)));
    }
    if (part.fd < 0) return std::unexpected(ServerError::io("Published File content was not written"));
    if (::fsync(part.fd) != 0) return std::unexpected(io_failure(errno));
    const int fd = part.fd;
    part.fd = -1;
    if (::close(fd) != 0) return std::unexpected(io_failure(errno));
    return {};
}

}  // namespace

std::expected<void, ServerError> download_published_file_to_part_blocking(const HttpClient& http,
                                                                          const std::string& url,
                                                                          const std::filesystem::path& path,
                                                                          std::uint64_t size_bytes) {
    // Only a file this call created is removed: whatever already sat at the
    // name (the exclusive create refused it) belongs to someone else.
    bool created = false;
    auto fetched = fetch_published_content_into(http, url, path, size_bytes, created);
    if (!fetched && created) (void)::unlink(path.c_str());
    return fetched;
}

runtime::Task<std::expected<void, ServerError>> download_published_file_to_part(const TavikServerClient& client,
                                                                               std::string url,
                                                                               std::filesystem::path path,
                                                                               std::uint64_t size_bytes) {
    auto transfer = client.transfer_http();
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    std::shared_ptr<const TransferHttp> held = std::move(*transfer);
    auto work = [held, url = std::move(url), path = std::move(path), size_bytes] {
        return download_published_file_to_part_blocking(held->download_client, url, path, size_bytes);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::server::published_files
