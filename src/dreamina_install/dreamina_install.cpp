#include "dreamina_install/dreamina_install.hpp"

#include <mutex>

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_studio/dreamina_root.hpp"
#include "dreamina_install/dreamina_version_probe.hpp"
#include "utils/http_download.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::dreamina {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kManifestCap = 65536;
constexpr auto kDownloadLimit = std::chrono::seconds(900);
constexpr auto kManifestLimit = std::chrono::seconds(20);
constexpr auto kDayInSeconds = 86400;
constexpr std::string_view kExecutable = "dreamina-canvas";

std::atomic<std::int64_t> probe_limit_ms{30000};

std::optional<std::uint64_t> parse_part(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return value;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The manifest, at most kManifestCap bytes, through a file beside the
// versions so its size is bounded while it streams.
std::expected<std::string, std::string> fetch_manifest_text(const fs::path& root,
                                                             const std::string& base) {
    auto client = utils::DownloadClient::create(std::chrono::steady_clock::now() + kManifestLimit);
    if (!client) return std::unexpected(fmt::format("http client: {}", client.error()));
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", root.string(), ec.message()));
    const fs::path scratch = root / (".manifest-" + utils::Uuid::v4().to_simple_string());
    utils::AttemptOptions options;
    options.max_bytes = kManifestCap;
    options.fresh_synced_file = true;
    auto fetched = utils::fetch_attempt(*client, base + "/version.json", scratch, {}, options);
    std::string text;
    if (fetched) {
        std::ifstream in(scratch, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(scratch, ec);
    if (!fetched) {
        const std::string& message = fetched.error().message;
        if (starts_with(message, "download too large")) {
            return std::unexpected(std::string("Dreamina manifest is too large"));
        }
        if (starts_with(message, "download failed: HTTP ")) {
            return std::unexpected("Dreamina manifest: HTTP " +
                                   message.substr(std::string_view("download failed: HTTP ").size()));
        }
        return std::unexpected(fmt::format("Dreamina manifest: {}", message));
    }
    return utils::lossy_utf8(text);
}

// The downloader reports a digest mismatch as "… got <digest>"; the
// install's own message names the computed digest.
std::string install_download_failure(const std::string& message) {
    constexpr std::string_view pin_digest = "download does not match its pin: expected SHA-256 ";
    if (starts_with(message, pin_digest)) {
        const auto got = message.rfind(", got ");
        if (got != std::string::npos) {
            return fmt::format("Dreamina download did not match its reviewed checksum ({})",
                               message.substr(got + 6));
        }
    }
    return message;
}

runtime::Task<std::expected<fs::path, std::string>> install_version(
    fs::path root, ReleaseSource source, std::string version, InstallProgressFn progress) {
    const auto artefact = artifact_file();
    if (!artefact) co_return std::unexpected(std::string("Dreamina CLI does not support this platform"));
    // Refused before anything is fetched, made executable or started.
    auto reviewed = reviewed_entry(source.reviewed, version, *artefact);
    if (!reviewed) co_return std::unexpected(reviewed.error());

    const fs::path folder = root / version;
    const fs::path target = folder / kExecutable;
    auto create = [folder]() -> std::expected<void, std::string> {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
        return {};
    };
    auto created = co_await runtime::spawn_blocking(std::move(create));
    if (!created) co_return std::unexpected(created.error());

    const fs::path temporary = folder / (".download-" + utils::Uuid::v4().to_simple_string());
    utils::DownloadProgress report = [progress](std::uint64_t written, std::optional<std::uint64_t> total) {
        progress(InstallProgress{"downloading", written, total});
    };
    auto downloaded = co_await utils::fetch_pinned(source.base + "/" + *artefact, temporary, reviewed->size,
                                                   reviewed->sha256_hex, kDownloadLimit, std::move(report));
    std::expected<fs::path, std::string> outcome = std::unexpected(std::string());
    if (!downloaded) {
        outcome = std::unexpected(install_download_failure(downloaded.error()));
    } else {
        progress(InstallProgress{"installing", downloaded->bytes, downloaded->bytes});
        auto verify_and_place = [temporary, target, version, computed = downloaded->sha256_hex,
                                 entry = *reviewed]() -> std::expected<fs::path, std::string> {
                if (auto checked = accept_checksum(entry, computed); !checked) {
                    return std::unexpected(checked.error());
                }
                std::error_code ec;
                fs::permissions(temporary, fs::perms(0755), fs::perm_options::replace, ec);
                if (ec) return std::unexpected(ec.message());
                auto reply = probe_version_output(temporary, managed_state_dir(),
                                                  std::chrono::milliseconds(probe_limit_ms.load()));
                if (!reply) return std::unexpected(reply.error());
                if (auto accepted = accept_version_reply(utils::lossy_utf8(*reply), version); !accepted) {
                    return std::unexpected(accepted.error());
                }
                fs::rename(temporary, target, ec);
                if (ec && !fs::is_regular_file(target)) {
                    return std::unexpected(fmt::format("cannot place Dreamina CLI: {}", ec.message()));
                }
                return target;
        };
        outcome = co_await runtime::spawn_blocking(std::move(verify_and_place));
    }
    auto remove_temporary = [temporary] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    };
    co_await runtime::spawn_blocking(std::move(remove_temporary));
    co_return outcome;
}

std::optional<StampClock::time_point> stamp_time(const fs::path& stamp) {
    std::error_code ec;
    const auto when = fs::last_write_time(stamp, ec);
    if (ec) return std::nullopt;
    return when;
}

bool write_stamp(const fs::path& stamp, std::string_view text) {
    std::ofstream out(stamp, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace

std::optional<fs::path> managed_state_dir() {
    auto root = dreamina_root();
    if (!root) return std::nullopt;
    return *root / "state";
}

std::optional<fs::path> managed_downloads_dir() {
    auto root = dreamina_root();
    if (!root) return std::nullopt;
    return *root / "downloads";
}

std::optional<std::string> artifact_file() {
#if defined(__linux__) && defined(__x86_64__)
    return "dreamina-canvas_linux_amd64";
#elif defined(__linux__) && defined(__aarch64__)
    return "dreamina-canvas_linux_arm64";
#else
    return std::nullopt;
#endif
}

std::optional<Version> Version::parse(std::string_view text) {
    text = utils::trim_unicode_space(text);
    std::uint64_t parts[3];
    std::size_t count = 0;
    for (;;) {
        const auto dot = text.find('.');
        if (count == 3) return std::nullopt;
        auto value = parse_part(text.substr(0, dot));
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (count != 3) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

std::optional<std::pair<Version, fs::path>> newest_in(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::optional<std::pair<Version, fs::path>> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (utils::lossy_utf8(name) != name) continue;
        const auto version = Version::parse(name);
        if (!version) continue;
        fs::path candidate = it->path() / kExecutable;
        std::error_code file_ec;
        if (!fs::is_regular_file(candidate, file_ec)) continue;
        if (!best || *version >= best->first) best.emplace(*version, std::move(candidate));
    }
    return best;
}

std::expected<std::string, std::string> manifest_version(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::unexpected(std::string("Dreamina's manifest is not JSON"));
    if (json.is_object()) {
        const auto it = json.find("version");
        if (it != json.end() && it->is_string() && Version::parse(it->get<std::string>())) {
            return it->get<std::string>();
        }
    }
    return std::unexpected(std::string("Dreamina's manifest named no release version"));
}

std::expected<ReviewedArtefact, std::string> reviewed_entry(const ReviewedTable& table,
                                                            std::string_view version,
                                                            std::string_view artefact) {
    for (const auto& entry : table) {
        if (entry.version == version && entry.artefact == artefact) return entry;
    }
    return std::unexpected(fmt::format("Dreamina {} has no reviewed checksum", version));
}

std::expected<void, std::string> accept_checksum(const ReviewedArtefact& reviewed,
                                                 std::string_view computed_sha256_hex) {
    if (computed_sha256_hex == reviewed.sha256_hex) return {};
    return std::unexpected(fmt::format("Dreamina download did not match its reviewed checksum ({})",
                                       computed_sha256_hex));
}

std::expected<void, std::string> accept_version_reply(std::string_view output,
                                                      std::string_view expected_version) {
    const auto json = nlohmann::json::parse(utils::trim_unicode_space(output), nullptr, false);
    const std::string no_version = "the downloaded Dreamina CLI did not report its version";
    if (json.is_discarded() || !json.is_object()) return std::unexpected(no_version);
    const auto data = json.find("data");
    const auto ok = json.find("ok");
    if (data == json.end() || ok == json.end() || *ok != nlohmann::json(true)) {
        return std::unexpected(no_version);
    }
    const auto distribution = data->is_object() ? data->find("distribution") : data->end();
    if (!data->is_object() || distribution == data->end() || *distribution != "global") {
        return std::unexpected(std::string("the downloaded Dreamina CLI is not the global distribution"));
    }
    std::string reported;
    if (const auto v = data->find("version"); v != data->end() && v->is_string()) reported = *v;
    if (reported != expected_version) {
        return std::unexpected(fmt::format("the downloaded Dreamina CLI reports {}, not the manifest's {}",
                                           reported, expected_version));
    }
    return {};
}

std::string InstallProgress::to_json() const {
    return fmt::format(R"({{"id":"dreamina","phase":"{}","received":{},"total":{}}})", phase, received,
                       total ? std::to_string(*total) : std::string("null"));
}

namespace {
// Only code in this process can set it (the tests); nothing read from
// outside ever adds a reviewed release.
std::mutex reviewed_for_tests_mutex;
std::optional<ReviewedTable> reviewed_for_tests;
}  // namespace

ReleaseSource configured_release_source() {
    const char* base = std::getenv("TAVIK_DREAMINA_RELEASE_BASE");
    std::lock_guard lock(reviewed_for_tests_mutex);
    return ReleaseSource{base != nullptr ? std::string(base) : std::string(),
                         reviewed_for_tests ? *reviewed_for_tests : reviewed_releases()};
}

void set_reviewed_releases_for_tests(std::optional<ReviewedTable> table) {
    std::lock_guard lock(reviewed_for_tests_mutex);
    reviewed_for_tests = std::move(table);
}

runtime::Task<std::expected<fs::path, std::string>> install_latest_into(
    fs::path root, ReleaseSource source, InstallProgressFn progress, bool refresh) {
    const auto installed = newest_in(root);
    if (installed && !refresh) co_return installed->second;
    if (source.base.empty()) {
        co_return std::unexpected(std::string("the Dreamina release host is not configured"));
    }
    // Named, not a temporary in the co_await: GCC 12 destroys a temporary
    // lambda's captures twice across the suspension.
    auto fetch = [root, base = source.base] { return fetch_manifest_text(root, base); };
    auto text = co_await runtime::spawn_blocking(std::move(fetch));
    if (!text) co_return std::unexpected(text.error());
    auto version = manifest_version(*text);
    if (!version) co_return std::unexpected(version.error());
    if (installed && installed->first >= *Version::parse(*version)) co_return installed->second;
    co_return co_await install_version(root, std::move(source), *version, std::move(progress));
}

runtime::Task<std::expected<fs::path, std::string>> ensure_installed(InstallProgressFn progress) {
    auto root = dreamina_root();
    if (!root) co_return std::unexpected(std::string("no data folder for this platform"));
    co_return co_await install_latest_into(*root, configured_release_source(), std::move(progress), false);
}

bool update_due(std::optional<StampClock::time_point> last_check, StampClock::time_point now) {
    if (!last_check || now < *last_check) return true;
    return std::chrono::duration_cast<std::chrono::seconds>(now - *last_check).count() >= kDayInSeconds;
}

runtime::Task<void> update_if_due(ReleaseSource source) {
    const auto root = dreamina_root();
    if (!root || !newest_in(*root)) co_return;
    const fs::path stamp = *root / ".update-checked";
    if (!update_due(stamp_time(stamp), StampClock::now())) co_return;
    // Written before the attempt, so one cut off still waits a day.
    if (!write_stamp(stamp, "")) co_return;
    InstallProgressFn ignore = [](const InstallProgress&) {};
    auto outcome = co_await install_latest_into(*root, std::move(source), std::move(ignore), true);
    write_stamp(stamp, outcome ? fmt::format("ok {}\n", outcome->string())
                               : fmt::format("error {}\n", outcome.error()));
}

void set_version_probe_limit_for_tests(std::chrono::milliseconds limit) {
    probe_limit_ms.store(limit.count());
}

}  // namespace tavik::dreamina
