#include "local_models/model_storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "base/error.hpp"
#include "local_models/disk_space.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"

using tavik::local_models::model_storage::ModelStorageConfig;

template <>
struct tavik::json::Codec<ModelStorageConfig>
    : tavik::json::Record<ModelStorageConfig, "ModelStorageConfig", tavik::json::strict> {
    static constexpr auto fields = std::tuple{
        field<"version">(&ModelStorageConfig::version),
        field<"roots">(&ModelStorageConfig::roots),
        field<"managedDirectory">(&ModelStorageConfig::managed_directory),
    };
};

namespace tavik::local_models::model_storage {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }
std::unexpected<std::string> os_fail(int error_number) { return std::unexpected(os_error_text(error_number)); }

constexpr std::string_view kUnrecognized = "Folder contains existing or unrecognized files";
constexpr std::string_view kTooManyFolders = "Invalid model storage settings or too many model folders";

bool settings_valid(const ModelStorageConfig& config) {
    if (config.version != 1 || config.roots.size() > kMaxRoots) return false;
    if (!fs::path(config.managed_directory).is_absolute()) return false;
    return std::all_of(config.roots.begin(), config.roots.end(),
                       [](const std::string& root) { return fs::path(root).is_absolute(); });
}

std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

}  // namespace

StorageResult<fs::path> data_directory() {
    auto data = utils::data_dir();
    if (!data) return fail(data.error().to_string());
    return *data / "local-video";
}

StorageResult<std::optional<std::string>> read_bounded_blocking(const fs::path& path, std::uint64_t limit) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return os_fail(errno);
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
        return fail("Invalid model storage configuration file");
    }
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_fail(errno);
    std::string bytes;
    char buffer[8192];
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, limit + 1 - bytes.size())));
    }
    if (bytes.size() > limit) return fail("Model storage configuration is too large");
    return std::optional<std::string>(std::move(bytes));
}

StorageResult<std::optional<ModelStorageConfig>> load_config_blocking(const fs::path& data) {
    auto stored = read_bounded_blocking(data / "model-storage.json", kConfigByteLimit);
    if (!stored) return std::unexpected(stored.error());
    ModelStorageConfig config;
    if (*stored) {
        auto parsed = json::from_text<ModelStorageConfig>(**stored);
        if (!parsed) return fail("Invalid model storage settings: " + parsed.error().to_string());
        config = std::move(*parsed);
    } else {
        auto legacy = read_bounded_blocking(data / "model-roots.json", kConfigByteLimit);
        if (!legacy) return std::unexpected(legacy.error());
        if (!*legacy) return std::optional<ModelStorageConfig>{};
        auto roots = json::from_text<std::vector<std::string>>(**legacy);
        if (!roots) return fail(roots.error().to_string());
        config = ModelStorageConfig{1, std::move(*roots), default_managed_directory(data).string()};
    }
    if (!settings_valid(config)) return fail(std::string(kTooManyFolders));
    return std::optional<ModelStorageConfig>(std::move(config));
}

StorageResult<ModelStorageConfig> current(const fs::path& data) {
    auto loaded = load_config_blocking(data);
    if (!loaded) return std::unexpected(loaded.error());
    if (*loaded) return std::move(**loaded);
    return ModelStorageConfig{1, {}, default_managed_directory(data).string()};
}

StorageResult<std::string> encode_config(const ModelStorageConfig& config) {
    auto text = json::to_pretty_text(config);
    if (!text) return fail(text.error().to_string());
    return std::move(*text);
}

StorageResult<void> write_config_blocking(const fs::path& data, const ModelStorageConfig& config) {
    auto text = encode_config(config);
    if (!text) return std::unexpected(text.error());
    auto written = utils::write_bytes_atomic_blocking(data / "model-storage.json", *text, std::nullopt);
    if (!written) return fail(written.error().to_string());
    return {};
}

StorageResult<bool> has_marker(const fs::path& folder) {
    auto bytes = read_bounded_blocking(folder / kMarkerName, kMarkerByteLimit);
    if (!bytes) return std::unexpected(bytes.error());
    return bytes->has_value() && **bytes == kMarkerText;
}

StorageResult<void> recover_marker(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return os_fail(errno);
    if (!S_ISDIR(st.st_mode)) return fail(std::string(kUnrecognized));
    {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
        if (!dir) return os_fail(errno);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0) return os_fail(errno);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (name != kMarkerName) return fail(std::string(kUnrecognized));
        }
    }
    const fs::path marker = folder / kMarkerName;
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    utils::UniqueFd fd(::open(marker.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
    if (!fd && errno == EEXIST) fd = utils::UniqueFd(::open(marker.c_str(), kFlags));
    if (!fd) return os_fail(errno);
    if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size >= 24) return fail(std::string(kUnrecognized));
    char content[24];
    std::size_t have = 0;
    while (have < 24) {
        const ssize_t n = ::read(fd.get(), content + have, 24 - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > kMarkerText.size() || std::string_view(content, have) != kMarkerText.substr(0, have)) {
        return fail(std::string(kUnrecognized));
    }
    if (::lseek(fd.get(), static_cast<off_t>(have), SEEK_SET) < 0) return os_fail(errno);
    const std::string_view rest = kMarkerText.substr(have);
    std::size_t done = 0;
    while (done < rest.size()) {
        const ssize_t n = ::write(fd.get(), rest.data() + done, rest.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return os_fail(errno);
    return {};
}

StorageResult<ModelStorageConfig> select_destination(const fs::path& chosen, const fs::path& default_managed,
                                                     const ModelStorageConfig& settings) {
    if (!chosen.is_absolute()) return fail("Download folder must be an absolute path");
    std::error_code ec;
    const fs::path canonical = fs::canonical(chosen, ec);
    if (ec) return fail(ec.message());
    const auto status = fs::status(canonical, ec);
    if (ec) return fail(ec.message());
    if (!fs::is_directory(status)) return fail("Download folder must be a directory");

    const bool is_default = canonical_or_none(default_managed) == canonical;
    fs::path managed = canonical;
    if (!is_default) {
        auto marked = has_marker(canonical);
        if (!marked) return std::unexpected(marked.error());
        if (!*marked) managed = canonical / kManagedFolderName;
    }

    ModelStorageConfig next{settings.version, settings.roots, managed.string()};
    const std::string& old_managed = settings.managed_directory;
    if (old_managed != next.managed_directory &&
        std::find(next.roots.begin(), next.roots.end(), old_managed) == next.roots.end()) {
        // Models already downloaded there stay usable.
        next.roots.push_back(old_managed);
    }
    std::erase(next.roots, next.managed_directory);
    if (!settings_valid(next)) return fail(std::string(kTooManyFolders));

    if (!is_default) {
        if (::mkdir(managed.c_str(), 0777) != 0 && errno != EEXIST) return os_fail(errno);
        auto marked = has_marker(managed);
        if (!marked) return std::unexpected(marked.error());
        if (!*marked) {
            if (auto made = recover_marker(managed); !made) {
                return fail("Cannot initialize model download folder: " + made.error());
            }
        }
    }
    if (auto valid = validate_destination(managed, default_managed); !valid) return std::unexpected(valid.error());
    return next;
}

StorageResult<void> validate_destination(const fs::path& managed, const fs::path& default_managed) {
    if (!managed.is_absolute()) return fail("Download folder must be an absolute path");
    std::error_code ec;
    if (managed == default_managed) {
        fs::create_directories(managed, ec);
        if (ec) return fail(ec.message());
    }
    struct stat st {};
    if (::lstat(managed.c_str(), &st) != 0) return os_fail(errno);
    if (!S_ISDIR(st.st_mode)) return fail("Download folder must be a regular directory");
    const fs::path canonical = fs::canonical(managed, ec);
    if (ec) return fail(ec.message());
    if (canonical_or_none(default_managed) == canonical) return {};
    auto marked = has_marker(canonical);
    if (!marked) return std::unexpected(marked.error());
    if (!*marked) {
        return fail(
            "This download folder is not managed by Tavik. Choose another parent folder; existing files were left "
            "unchanged");
    }
    return {};
}

std::vector<fs::path> owned_libraries(const fs::path& data, const std::optional<ModelStorageConfig>& settings) {
    const fs::path default_managed = default_managed_directory(data);
    std::vector<fs::path> candidates{default_managed};
    if (settings) {
        candidates.emplace_back(settings->managed_directory);
        candidates.insert(candidates.end(), settings->roots.begin(), settings->roots.end());
    }
    const auto canonical_default = canonical_or_none(default_managed);
    std::vector<fs::path> owned;
    for (const fs::path& candidate : candidates) {
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const auto canonical = canonical_or_none(candidate);
        if (!canonical) continue;
        const auto marked = has_marker(candidate);
        if ((marked && *marked) || canonical == canonical_default) owned.push_back(*canonical / "library");
    }
    std::sort(owned.begin(), owned.end());
    owned.erase(std::unique(owned.begin(), owned.end()), owned.end());
    return owned;
}

StorageResult<std::vector<fs::path>> owned_library_roots(const fs::path& data) {
    auto settings = load_config_blocking(data);
    if (!settings) return std::unexpected(settings.error());
    return owned_libraries(data, *settings);
}

LocalModelStorage location_blocking(const fs::path& managed) {
    LocalModelStorage out{managed.string(), std::nullopt};
    for (fs::path at = managed;; at = at.parent_path()) {
        std::error_code ec;
        if (fs::is_directory(at, ec)) {
            if (auto bytes = disk_space::available_bytes(at)) out.available_bytes = *bytes;
            break;
        }
        if (at == at.parent_path() || at.empty()) break;
    }
    return out;
}

}  // namespace tavik::local_models::model_storage
