#include "dreamina_mcp/dreamina_jobs.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "dreamina_install/dreamina_install.hpp"
#include "dreamina_mcp/dreamina_canvas.hpp"
#include "dreamina_mcp/dreamina_cli.hpp"
#include "dreamina_mcp/dreamina_reply.hpp"
#include "utils/atomic_write.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::dreamina {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

bool one_of(const json& value, std::initializer_list<std::string_view> texts) {
    if (!value.is_string()) return false;
    return std::ranges::find(texts, value.get_ref<const std::string&>()) != texts.end();
}

std::string ascii_lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return text;
}

// Whether the canonical `inner` lies below the canonical `folder`.
bool inside(const fs::path& folder, const fs::path& inner) {
    auto f = folder.begin();
    auto i = inner.begin();
    for (; f != folder.end(); ++f, ++i) {
        if (i == inner.end() || *f != *i) return false;
    }
    return i != inner.end();
}

// A non-empty regular file (links followed) whose real place is below the
// real `folder`.
bool usable_result(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    if (!path.is_absolute()) return false;
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec) return false;
    const fs::path real = fs::canonical(path, ec);
    if (ec || !inside(real_folder, real)) return false;
    if (!fs::is_regular_file(real, ec)) return false;
    const auto size = fs::file_size(real, ec);
    return !ec && size > 0;
}

std::expected<fs::path, std::string> job_folder(const std::string& job) {
    const auto downloads = managed_downloads_dir();
    if (!downloads) return std::unexpected(std::string("Dreamina has no download folder"));
    fs::path folder = *downloads / job;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("Dreamina download folder: " + ec.message());
    return folder;
}

fs::path receipt_path(const fs::path& folder, const std::string& resource) {
    return folder / (resource + ".download-path");
}

}  // namespace

bool plain_file_name(std::string_view name) {
    return !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

runtime::Task<std::expected<std::optional<std::string>, std::string>> cached_download(std::string job,
                                                                                     std::string resource) {
    auto look = [job, resource]() -> std::expected<std::optional<std::string>, std::string> {
        auto folder = job_folder(job);
        if (!folder) return std::unexpected(folder.error());
        std::ifstream in(receipt_path(*folder, resource), std::ios::binary);
        if (!in) return std::optional<std::string>();
        std::string text(std::istreambuf_iterator<char>(in), {});
        if (!in.eof() && in.fail()) return std::optional<std::string>();
        if (utils::lossy_utf8(text) != text || !usable_result(fs::path(text), *folder)) return std::optional<std::string>();
        return std::optional<std::string>(std::move(text));
    };
    co_return co_await runtime::spawn_blocking(std::move(look));
}

runtime::Task<std::expected<std::string, std::string>> download_resource(std::string job, std::string resource,
                                                                         std::string canvas) {
    auto make_attempt = [job]() -> std::expected<fs::path, std::string> {
        auto folder = job_folder(job);
        if (!folder) return std::unexpected(folder.error());
        fs::path attempt = *folder / utils::Uuid::v4().to_string();
        std::error_code ec;
        fs::create_directory(attempt, ec);
        if (ec) return std::unexpected("Dreamina download attempt: " + ec.message());
        return attempt;
    };
    auto attempt = co_await runtime::spawn_blocking(std::move(make_attempt));
    if (!attempt) co_return std::unexpected(attempt.error());

    std::vector<std::string> words{"resource", "download", resource, "--project-id=" + canvas, "--output=" + attempt->string()};

    auto reply = co_await run_cli(std::move(words), 120s);
    if (!reply) co_return std::unexpected(reply.error());
    auto path = string_field(*reply, "path");
    if (!path) co_return std::unexpected(path.error());

    // The tool chose the file; it must be what it wrote into this attempt,
    // not something it (or a link) points to elsewhere.
    auto check = [path = *path, folder = *attempt] { return usable_result(fs::path(path), folder); };
    if (!co_await runtime::spawn_blocking(std::move(check))) {
        co_return std::unexpected(std::string("Dreamina did not return a downloaded result file"));
    }
    fs::path receipt = receipt_path(attempt->parent_path(), resource);
    std::string recorded = *path;
    auto written = co_await utils::write_bytes_atomic(std::move(receipt), std::move(recorded));
    if (!written) {
        const auto* io = written.error().as<utils::AtomicWriteError::Io>();
        co_return std::unexpected("Dreamina download receipt: " +
                                  (io != nullptr ? io->source.message() : written.error().to_string()));
    }
    co_return *path;
}

runtime::Task<std::expected<json, std::string>> job_status(json arguments) {
    const char* key = arguments.is_object() && arguments.contains("jobId") ? "jobId" : "submit_id";
    const json job_value = arguments.is_object() && arguments.contains(key) ? arguments[key] : json();
    if (!job_value.is_string() || job_value.get_ref<const std::string&>().empty()) {
        co_return std::unexpected(std::string("Dreamina needs a job ID"));
    }
    const std::string job = job_value.get<std::string>();
    if (!plain_file_name(job)) co_return std::unexpected(std::string("Dreamina job ID must be a plain name"));

    auto canvas = co_await ensure_canvas();
    if (!canvas) co_return std::unexpected(canvas.error());
    std::vector<std::string> words{"operation", "status", job, "--project-id=" + *canvas};
    auto reply = co_await run_cli(std::move(words), 45s);
    if (!reply) co_return std::unexpected(reply.error());

    const json state = reply->is_object() && reply->contains("state") ? (*reply)["state"] : json();
    const std::string status = state.is_string() ? ascii_lower(state.get<std::string>()) : "running";
    std::optional<std::string> resource;
    if (reply->is_object() && reply->contains("resources") && (*reply)["resources"].is_array()) {
        for (const auto& each : (*reply)["resources"]) {
            if (!each.is_object() || !one_of(each.value("state", json()), {"success", "succeeded", "completed"})) continue;
            const json id = each.value("resourceId", json());
            if (id.is_string()) resource = id.get<std::string>();
            break;
        }
    }
    if (resource && !plain_file_name(*resource)) {
        co_return std::unexpected(std::string("Dreamina returned a resource ID that is not a plain name"));
    }

    json raw_url;
    if (resource && one_of(json(status), {"done", "success", "succeeded", "completed"})) {
        auto cached = co_await cached_download(job, *resource);
        if (!cached) co_return std::unexpected(cached.error());
        if (*cached) {
            raw_url = **cached;
        } else {
            auto downloaded = co_await download_resource(job, *resource, *canvas);
            if (!downloaded) co_return std::unexpected(downloaded.error());
            raw_url = *downloaded;
        }
    }
    const auto failure = operation_error(*reply);
    co_return json{{"generation", {{"status", status}, {"results", {{"rawUrl", raw_url}}}, {"error", failure ? json(*failure) : json()}}},
                   {"poll_after_seconds", 2}};
}

}  // namespace tavik::dreamina
