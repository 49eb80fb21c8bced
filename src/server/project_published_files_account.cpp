#include "server/project_published_files_account.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "server/http_client.hpp"
#include "server/project_published_files.hpp"
#include "server/teams.hpp"
#include "server/transfer.hpp"

namespace tavik::server::published_files {

namespace {

struct UploadSource {
    int fd = -1;
    std::uint64_t remaining = 0;
    ~UploadSource() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

runtime::Task<std::expected<std::string, ServerError>> call_with_account(
    const TavikServerClient& client, AccountBearer account, std::string method, std::string server_project_id,
    std::optional<std::string> published_file_id, std::string suffix, std::optional<std::string> json_body) {
    std::optional<std::string_view> file;
    if (published_file_id) file = *published_file_id;
    auto path = route(server_project_id, file, suffix);
    if (!path) co_return std::unexpected(std::move(path.error()));
    if (account.access_token.empty()) co_return std::unexpected(ServerError::not_authenticated());
    Request request = teams::account_request(account, std::move(method), *path);
    request.json_body = std::move(json_body);
    request.timeout = std::chrono::seconds(60);
    request.max_body_bytes = std::size_t{64} << 20;
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return answer_text(*answer);
}

runtime::Task<std::expected<std::string, ServerError>> upload_published_file_content(
    const TavikServerClient& client, AccountBearer account, std::string server_project_id,
    std::string published_file_id, std::filesystem::path source, std::string content_type,
    std::uint64_t size_bytes) {
    auto path = route(server_project_id, std::string_view(published_file_id), "/content");
    if (!path) co_return std::unexpected(std::move(path.error()));
    if (account.access_token.empty()) co_return std::unexpected(ServerError::not_authenticated());
    auto transfer = client.transfer_http();
    if (!transfer) co_return std::unexpected(std::move(transfer.error()));
    std::shared_ptr<const TransferHttp> held = std::move(*transfer);
    auto work = [held, account = std::move(account), target = std::move(*path), source = std::move(source),
                 content_type = std::move(content_type),
                 size_bytes]() -> std::expected<std::string, ServerError> {
        auto file = std::make_shared<UploadSource>();
        file->fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (file->fd < 0) return std::unexpected(ServerError::from_io(std::error_code(errno, std::generic_category())));
        // The body must be exactly the hashed bytes: a file that shrank or
        // grew since (a render still writing it) would send a short body
        // that stalls until the time limit, or bytes past Content-Length.
        struct stat info {};
        if (::fstat(file->fd, &info) != 0) {
            return std::unexpected(ServerError::from_io(std::error_code(errno, std::generic_category())));
        }
        if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) != size_bytes) {
            return std::unexpected(ServerError::io("Published File source changed size after it was hashed"));
        }
        file->remaining = size_bytes;
        (void)::posix_fadvise(file->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        Request request = teams::account_request(account, "PUT", target);
        request.headers.emplace_back("Content-Type", content_type);
        request.body_stream_size = size_bytes;
        request.body_stream = [file](char* buffer, std::size_t capacity) -> std::size_t {
            if (file->remaining == 0) return 0;
            const std::size_t wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::min(capacity, kUploadReadBytes), file->remaining));
            for (;;) {
                const ssize_t got = ::read(file->fd, buffer, wanted);
                if (got > 0) {
                    file->remaining -= static_cast<std::uint64_t>(got);
                    return static_cast<std::size_t>(got);
                }
                // An end before the declared length: the file was cut short
                // while it was being sent.
                if (got == 0) return Request::kStreamFailed;
                if (errno != EINTR) return Request::kStreamFailed;
            }
        };
        request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kContentTimeout);
        request.max_body_bytes = std::size_t{1} << 20;
        auto answer = held->upload_client.send(request);
        if (!answer) return std::unexpected(ServerError::network(std::move(answer.error())));
        return answer_text(*answer);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::server::published_files
