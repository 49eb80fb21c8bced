// The onboarding sample on the server side: the manifest request and the
// verified download of one sample file.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "server/onboarding_sample.hpp"
#include "server/client.hpp"
#include "server/service_answer.hpp"
#include "utils/hash.hpp"
#include "utils/http_download.hpp"
#include "utils/unique_fd.hpp"
#include "utils/uuid.hpp"

namespace tavik::server {

namespace fs = std::filesystem;

namespace {

constexpr auto kTransferLimit = std::chrono::seconds(14400);

std::string os_error(int error) { return std::error_code(error, std::generic_category()).message(); }

// The BLAKE3 of a file's bytes as 64 lower-case digits.
std::expected<std::string, std::string> blake3_of_file(const fs::path& path) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected("read downloaded media: " + os_error(errno));
    utils::Blake3 hasher;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("read downloaded media: " + os_error(errno));
        }
        if (got == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return utils::hex(hasher.finish());
}

// Blocking: the whole download, check and rename.
std::expected<void, ServerError> download_verified_blocking(const std::string& url, const fs::path& destination,
                                                            const std::optional<std::string>& expected) {
    std::error_code ec;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ServerError::io("create media folder: " + ec.message()));
    auto client = utils::DownloadClient::create(std::chrono::steady_clock::now() + kTransferLimit);
    if (!client) return std::unexpected(ServerError::network(client.error()));
    fs::path partial = destination;
    partial += "." + utils::Uuid::v4().to_simple_string() + ".part";
    const auto remove_partial = [&partial] {
        std::error_code ignored;
        fs::remove(partial, ignored);
    };
    utils::AttemptOptions options;
    // A body that grows past the bound is refused while it streams, so a
    // misbehaving address cannot fill the disk.
    options.max_bytes = MAX_SAMPLE_MEDIA_BYTES;
    options.fresh_synced_file = true;
    auto fetched = utils::fetch_attempt(*client, url, partial, {}, options);
    if (!fetched) {
        remove_partial();
        return std::unexpected(ServerError::network(fetched.error().message));
    }
    if (expected) {
        auto digest = blake3_of_file(partial);
        if (!digest) {
            remove_partial();
            return std::unexpected(ServerError::io(digest.error()));
        }
        if (*digest != *expected) {
            remove_partial();
            return std::unexpected(ServerError::network("downloaded media content hash mismatch"));
        }
    }
    fs::rename(partial, destination, ec);
    if (ec) {
        remove_partial();
        return std::unexpected(ServerError::io("install downloaded media: " + ec.message()));
    }
    return {};
}

}  // namespace

runtime::Task<std::expected<std::optional<SampleBundle>, ServerError>> onboarding_sample_once(
    const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/v0/onboarding/sample";
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    Request ready = std::move(*request);
    auto answer = co_await client.send(std::move(ready));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // No sample for this account: no error, and the body is not read.
    if (answer->status == 404) co_return std::optional<SampleBundle>{};
    auto bundle = read_service_answer<SampleBundle>(*answer);
    if (!bundle) co_return std::unexpected(std::move(bundle.error()));
    co_return std::optional<SampleBundle>(std::move(*bundle));
}

runtime::Task<std::expected<std::optional<SampleBundle>, ServerError>> onboarding_sample(
    const TavikServerClient& client) {
    auto once = [&client]() { return onboarding_sample_once(client); };
    co_return co_await client.with_auth_retry(std::move(once));
}

runtime::Task<std::expected<void, ServerError>> download_media_to_verified(std::string url, fs::path destination,
                                                                           std::optional<std::string> expected_blake3) {
    auto work = [url = std::move(url), destination = std::move(destination), expected = std::move(expected_blake3)] {
        return download_verified_blocking(url, destination, expected);
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

}  // namespace tavik::server
