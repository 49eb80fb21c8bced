#include "server/kept_previews.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <list>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::server::kept_previews {

namespace {

constexpr std::string_view kKeptPreviewsLog = "tavik_app_lib::server::kept_previews";

struct KeptPreview {
    std::string id;
    std::vector<std::uint8_t> bytes;
};

struct KeptPreviewStore {
    std::mutex mutex;
    std::list<KeptPreview> entries;  // oldest first
};

KeptPreviewStore& kept_preview_store() {
    static KeptPreviewStore* store = new KeptPreviewStore();  // lives past static destructors
    return *store;
}

std::string write_all_noted(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::strerror(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The copy is only for a person to look at: owner-only, and never through a
// link planted under the name.
void copy_kept_preview(const std::string& id, const std::vector<std::uint8_t>& bytes) {
    const char* folder = std::getenv(kPreviewDirVariable.data());
    if (folder == nullptr || *folder == '\0') return;  // empty: not a folder, never the working one
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::filesystem::path path = std::filesystem::path(folder) / preview_copy_name(now, id, bytes);
    std::string failure;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure = std::strerror(errno);
    } else {
        failure = write_all_noted(fd, bytes);
        if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
    }
    if (!failure.empty()) {
        log::warn(kKeptPreviewsLog, "agent preview copy failed", {{"error", failure}, {"path", path.string()}});
    }
}

}  // namespace

std::string preview_copy_name(std::int64_t unix_millis, std::string_view id, const std::vector<std::uint8_t>& bytes) {
    constexpr std::int64_t kDayMillis = 24LL * 3600 * 1000;
    std::int64_t of_day = unix_millis % kDayMillis;
    if (of_day < 0) of_day += kDayMillis;
    const std::int64_t seconds = of_day / 1000;
    const bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    return fmt::format("{:02}{:02}{:02}.{:03}-{}.{}", seconds / 3600, seconds / 60 % 60, seconds % 60, of_day % 1000,
                       id, jpeg ? "jpg" : "png");
}

std::string keep_preview_png(std::vector<std::uint8_t> bytes) {
    std::string id = "graphic-preview-" + utils::Uuid::v4().to_string();
    // Before the lock, so that a slow folder holds up no other tool.
    copy_kept_preview(id, bytes);
    KeptPreviewStore& store = kept_preview_store();
    std::lock_guard held(store.mutex);
    std::size_t total = bytes.size();
    for (const KeptPreview& entry : store.entries) total += entry.bytes.size();
    while (total > kKeptPreviewBytes && !store.entries.empty()) {
        total -= store.entries.front().bytes.size();
        store.entries.pop_front();
    }
    store.entries.push_back({id, std::move(bytes)});
    return id;
}

std::optional<std::vector<std::uint8_t>> take_preview_png(std::string_view id) {
    KeptPreviewStore& store = kept_preview_store();
    std::lock_guard held(store.mutex);
    for (auto it = store.entries.begin(); it != store.entries.end(); ++it) {
        if (it->id != id) continue;
        std::vector<std::uint8_t> bytes = std::move(it->bytes);
        store.entries.erase(it);
        return bytes;
    }
    return std::nullopt;
}

}  // namespace tavik::server::kept_previews
