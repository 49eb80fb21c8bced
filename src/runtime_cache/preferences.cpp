#include "runtime_cache/preferences.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime_cache/cache_support.hpp"
#include "runtime_cache/codecs.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"
#include "utils/unique_fd.hpp"
#include "utils/uuid.hpp"

namespace tavik::runtime_cache {

namespace fs = std::filesystem;

namespace {

// A preferences file is a few hundred bytes; a larger one is not ours.
constexpr std::uintmax_t kMaxPreferencesBytes = 1 << 20;

// Whether the file at `file` holds preferences this version would apply.
bool holds_valid_preferences(const fs::path& file) {
    auto text = utils::read_file_bytes(file, kMaxPreferencesBytes);
    if (!text) return false;
    auto parsed = from_json_text(*text);
    return parsed && validate(*parsed);
}

CacheResult<void> write_all(int fd, std::string_view bytes, const fs::path& tmp) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(CacheError::io(last_error(), "write", tmp));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

CacheResult<void> validate(const CachePreferences& p) {
    const bool location_ok = !p.location || fs::path(*p.location).is_absolute();
    if (p.max_bytes < kMinMaxBytes || p.max_bytes > kMaxMaxBytes || p.unused_days < 1 || p.unused_days > 365 ||
        !location_ok) {
        return std::unexpected(CacheError::message(std::string(kInvalidPreferences)));
    }
    return {};
}

std::string to_json_text(const CachePreferences& preferences) {
    auto text = json::to_text(preferences);
    // Only a location that is not UTF-8 can fail; such a path never validates
    // from the page, so it is written as no location.
    if (!text) {
        CachePreferences copy = preferences;
        copy.location.reset();
        copy.previous_locations.clear();
        return json::to_text(copy).value_or("{}");
    }
    return std::move(*text);
}

CacheResult<CachePreferences> from_json_text(std::string_view text) {
    auto parsed = json::from_text<CachePreferences>(text);
    if (!parsed) return std::unexpected(CacheError::message(parsed.error().to_string()));
    return std::move(*parsed);
}

Loaded load(const fs::path& file) {
    Loaded out;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return out;
    out.outcome = LoadOutcome::unusable;
    auto text = utils::read_file_bytes(file, kMaxPreferencesBytes);
    if (!text) {
        log::warn(kLogTarget, "runtime cache preferences unreadable; defaults apply",
                  {{"path", file.string()}, {"error", text.error().brief_reason()}});
        return out;
    }
    auto parsed = from_json_text(*text);
    if (!parsed) {
        log::warn(kLogTarget, "runtime cache preferences invalid; defaults apply",
                  {{"path", file.string()}, {"error", parsed.error().to_string()}});
        return out;
    }
    if (auto valid = validate(*parsed); !valid) {
        log::warn(kLogTarget, "runtime cache preferences out of range; defaults apply",
                  {{"path", file.string()}, {"error", valid.error().to_string()}});
        return out;
    }
    out.preferences = std::move(*parsed);
    out.outcome = LoadOutcome::loaded;
    return out;
}

CacheResult<void> save(const fs::path& file, const CachePreferences& preferences) {
    if (!file.has_parent_path()) return std::unexpected(CacheError::message("cache config has no parent"));
    const fs::path folder = file.parent_path();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(CacheError::io(error, "create", folder));
    (void)::chmod(folder.c_str(), 0700);

    // A file we cannot apply may be the user's own edit: keep it beside.
    if (fs::exists(fs::symlink_status(file, error)) && !holds_valid_preferences(file)) {
        fs::path kept = file;
        kept += ".invalid";
        fs::rename(file, kept, error);
        if (error) return std::unexpected(CacheError::io(error, "rename", file));
        log::warn(kLogTarget, "runtime cache preferences kept aside before saving",
                  {{"path", kept.string()}});
    }

    const fs::path tmp = folder / (".runtime-cache-" + utils::Uuid::v4().to_string() + ".tmp");
    const auto fail = [&](CacheError e) -> CacheResult<void> {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return std::unexpected(std::move(e));
    };
    utils::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return fail(CacheError::io(last_error(), "open", tmp));
    if (auto written = write_all(fd.get(), to_json_text(preferences), tmp); !written) return fail(written.error());
    if (::fsync(fd.get()) != 0) return fail(CacheError::io(last_error(), "fsync", tmp));
    fd.reset();
    if (::rename(tmp.c_str(), file.c_str()) != 0) return fail(CacheError::io(last_error(), "rename", tmp));
    utils::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return {};
}

}  // namespace tavik::runtime_cache
