#include "commands/zervq_pipeline/transfer_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "ai_studio/zervq_pipeline.hpp"
#include "base/error.hpp"
#include "commands/zervq_pipeline/json_response.hpp"
#include "commands/zervq_pipeline/write_all.hpp"
#include "preview/scrub/scrub_scope_image.hpp"
#include "utils/text.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::zervq_pipeline {

namespace fs = std::filesystem;

namespace {

// ---- Upload -------------------------------------------------------------

std::expected<std::string, std::string> read_reference(const std::string& file_path) {
    // Non-blocking open: a FIFO named here must not hang the call before
    // fstat shows it is no regular file.
    utils::UniqueFd fd(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(os_error_text(errno));
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode) || info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > kMaxReferenceBytes) {
        return std::unexpected(std::string("Reference image must be a nonempty file under 100 MiB"));
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    // One byte past the limit tells a file that grew since fstat.
    while (filled < kMaxReferenceBytes + 1) {
        if (filled == bytes.size()) bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxReferenceBytes + 1));
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > kMaxReferenceBytes) return std::unexpected(std::string("Reference image exceeds 100 MiB"));
    bytes.resize(filled);
    return bytes;
}

std::expected<std::string, std::string> reference_type(std::string_view bytes) {
    const auto format = scrub::guess_scope_image_format(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!format) return std::unexpected(std::string("The image format could not be determined"));
    switch (*format) {
        case scrub::ScopeImageFormat::Png: return std::string("image/png");
        case scrub::ScopeImageFormat::Jpeg: return std::string("image/jpeg");
        case scrub::ScopeImageFormat::WebP: return std::string("image/webp");
        default: return std::unexpected(std::string("Reference image must be PNG, JPEG or WebP"));
    }
}

std::expected<nlohmann::json, std::string> upload(const std::string& base_url, const std::string& file_path,
                                                  nlohmann::json transport) {
    const auto member = [&](const char* key) -> const nlohmann::json* {
        if (!transport.is_object()) return nullptr;
        auto it = transport.find(key);
        return it == transport.end() ? nullptr : &*it;
    };
    const nlohmann::json* method = member("method");
    const nlohmann::json* body = member("body");
    const bool binary_method = method != nullptr && method->is_string() &&
                               (method->get<std::string>() == "POST" || method->get<std::string>() == "PUT");
    if (!binary_method || (body != nullptr && !body->is_null())) {
        return std::unexpected(std::string("Reference upload requires a binary POST or PUT"));
    }
    transport.erase("body");
    auto prepared = http_request(base_url, transport);
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    auto bytes = read_reference(file_path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto type = reference_type(*bytes);
    if (!type) return std::unexpected(std::move(type.error()));

    // The picture's own type is the one Content-Type the farm gets.
    std::erase_if(prepared->request.headers, [](const auto& header) { return utils::ascii_lower(header.first) == "content-type"; });
    prepared->request.body_content_type = std::move(*type);
    prepared->request.json_body = std::move(*bytes);
    return json_response(std::move(*prepared));
}

// ---- Result download ------------------------------------------------------

struct ResultPlan {
    std::string job_id;  // lower-case hyphenated
    std::uint64_t index = 0;
    std::optional<std::uint64_t> size;
    std::uint64_t limit = 0;
    std::optional<std::string> sha256;
    std::string extension;
};

std::optional<std::uint64_t> non_negative(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return std::nullopt;
}

std::expected<ResultPlan, std::string> plan_result(const std::string& job_id, const nlohmann::json& result,
                                                   bool transport) {
    const auto uuid = utils::Uuid::parse(job_id);
    if (!uuid) return std::unexpected(json::detail::uuid_parse_error(job_id));
    const auto member = [&](const char* key) -> const nlohmann::json* {
        if (!result.is_object()) return nullptr;
        auto it = result.find(key);
        return it == result.end() ? nullptr : &*it;
    };
    ResultPlan plan;
    plan.job_id = uuid->to_string();
    const auto index = non_negative(member("index"));
    if (!index) return std::unexpected(std::string("Missing result index"));
    plan.index = *index;

    plan.size = non_negative(member("size"));
    if (!plan.size && !transport) return std::unexpected(std::string("Missing result size"));
    if (transport && plan.size && *plan.size > kMaxTransportResultBytes) {
        return std::unexpected(std::string("Integration result exceeds 128 MiB"));
    }
    plan.limit = plan.size ? *plan.size : kMaxTransportResultBytes;

    if (const nlohmann::json* digest = member("sha256");
        digest != nullptr && digest->is_string() && !digest->get<std::string>().empty()) {
        plan.sha256 = digest->get<std::string>();
    } else if (!transport) {
        return std::unexpected(std::string("Missing SHA-256"));
    }

    const nlohmann::json* mime = member("mime");
    const std::string type = mime != nullptr && mime->is_string() ? mime->get<std::string>() : std::string();
    if (type == "image/png") plan.extension = "png";
    else if (type == "image/jpeg") plan.extension = "jpg";
    else if (type == "image/webp") plan.extension = "webp";
    else if (type == "video/mp4") plan.extension = "mp4";
    else return std::unexpected(std::string("Unsupported PoC result type"));
    return plan;
}

std::expected<std::string, std::string> download(const std::string& base_url, const std::string& job_id,
                                                 const nlohmann::json& result,
                                                 const std::optional<nlohmann::json>& transport) {
    auto plan = plan_result(job_id, result, transport.has_value());
    if (!plan) return std::unexpected(std::move(plan.error()));

    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(cache.error().to_string());
    auto folder = utils::ensure_private_dir(*cache / "zervq-results");
    if (!folder) return std::unexpected(folder.error().to_string());
    const fs::path tmp = *folder / (utils::Uuid::v4().to_string() + ".part");
    const fs::path final_path =
        *folder / (plan->job_id + "-" + std::to_string(plan->index) + "." + plan->extension);

    std::expected<PipelineRequest, std::string> prepared = std::unexpected(std::string());
    if (transport) {
        const auto method = transport->is_object() ? transport->find("method") : transport->end();
        if (method == transport->end() || !method->is_string() || method->get<std::string>() != "GET") {
            return std::unexpected(std::string("Result download must use GET"));
        }
        prepared = http_request(base_url, *transport);
    } else {
        auto http = client();
        if (!http) return std::unexpected(std::move(http.error()));
        auto url = endpoint(base_url, "/api/farm/results/" + plan->job_id + "/" + std::to_string(plan->index));
        if (!url) return std::unexpected(std::move(url.error()));
        server::Request request;
        request.url = url->href();
        prepared = PipelineRequest{std::move(*http), std::move(request)};
    }
    if (!prepared) return std::unexpected(std::move(prepared.error()));

    // The writer fills the temporary; replace_file removes it on any
    // failure and renames it over the final name only when the writer
    // succeeded. `failure` carries the text the page is shown.
    std::string failure;
    const auto fail = [&failure](std::string text) -> utils::IoResult {
        failure = std::move(text);
        return std::unexpected(std::make_error_code(std::errc::io_error));
    };
    auto published = utils::replace_file(final_path, tmp, [&](const fs::path& path) -> utils::IoResult {
        utils::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out) return fail(os_error_text(errno));
        long status = 0;
        std::uint64_t count = 0;
        utils::Sha256 hasher;
        std::string sink_failure;
        server::Request& request = prepared->request;
        request.on_answer_head = [&status](long answered, const server::Headers&) { status = answered; };
        request.body_sink = [&](std::string_view chunk) {
            if (status < 200 || status > 299) return false;  // an error page is not the result
            count += chunk.size();
            if (count > plan->limit) {
                sink_failure = "Result exceeds declared size";
                return false;
            }
            hasher.update(chunk);
            auto written = write_all(out.get(), chunk);
            if (!written) sink_failure = std::move(written.error());
            return written.has_value();
        };
        auto response = prepared->client.send(request);
        if (!sink_failure.empty()) return fail(std::move(sink_failure));
        if (status != 0 && (status < 200 || status > 299)) {
            return fail("HTTP status " + std::to_string(status) + " for url (" + request.url + ")");
        }
        if (!response) return fail(std::move(response.error()));
        const std::string digest = utils::hex(hasher.finish());
        const bool size_wrong = plan->size && count != *plan->size;
        const bool digest_wrong = plan->sha256 && *plan->sha256 != digest;
        if (size_wrong || digest_wrong || count == 0) return fail("Result integrity check failed");
        if (::fsync(out.get()) != 0) return fail(os_error_text(errno));
        return {};
    });
    if (!published) return std::unexpected(failure.empty() ? os_error_text(published.error().value()) : failure);
    return utils::lossy_utf8(final_path.string());
}

}  // namespace

runtime::Task<std::expected<nlohmann::json, std::string>> zervq_pipeline_upload(std::string base_url,
                                                                                std::string file_path,
                                                                                nlohmann::json transport) {
    auto work = [base_url = std::move(base_url), file_path = std::move(file_path),
                 transport = std::move(transport)]() mutable { return upload(base_url, file_path, std::move(transport)); };
    auto sent = runtime::spawn_blocking(std::move(work));
    co_return co_await std::move(sent);
}

runtime::Task<std::expected<std::string, std::string>> zervq_pipeline_result(std::string base_url, std::string job_id,
                                                                             nlohmann::json result,
                                                                             std::optional<nlohmann::json> transport) {
    auto work = [base_url = std::move(base_url), job_id = std::move(job_id), result = std::move(result),
                 transport = std::move(transport)] { return download(base_url, job_id, result, transport); };
    auto fetched = runtime::spawn_blocking(std::move(work));
    co_return co_await std::move(fetched);
}

}  // namespace tavik::commands::zervq_pipeline
