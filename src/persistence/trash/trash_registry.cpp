#include "persistence/trash/trash_registry.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "persistence/trash/trash_platform.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project::trash_registry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::trash_registry";

// Serialises every load-change-store sequence of this process.
std::mutex& sequence_mutex() {
    static std::mutex m;
    return m;
}

struct Memory {
    std::mutex mutex;  // held only to copy or replace
    Roots roots;
    std::uint64_t generation = 0;
    std::map<fs::path, std::uint64_t> remembered_at;
};
Memory& memory() {
    static Memory m;
    return m;
}

std::string os_text() { return std::error_code(errno, std::generic_category()).message(); }

Roots load_locked() {
    Roots roots = memory_roots();
    auto path = registry_path();
    if (!path) return roots;
    utils::UniqueFd file(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return roots;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return roots;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto parsed = json::from_text<std::vector<std::string>>(text);
    if (!parsed) return roots;
    for (std::string& root : *parsed) roots.insert(fs::path(std::move(root)));
    return roots;
}

Result<void> store_locked(const Roots& roots) {
    {
        std::lock_guard lock(memory().mutex);
        memory().roots = roots;
    }
    auto path = registry_path();
    if (!path) return std::unexpected(std::move(path.error()));
    if (!path->has_parent_path()) return std::unexpected(TavikError::io("invalid app data path"));
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(TavikError::io("create trash registry directory: " + ec.message()));
    std::vector<std::string> list;
    list.reserve(roots.size());
    for (const fs::path& root : roots) list.push_back(root.native());
    auto text = json::to_text(list);
    if (!text) return std::unexpected(TavikError::internal("serialize trash registry: " + text.error().to_string()));
    return commit_registry(*path, *text);
}

}  // namespace

Result<fs::path> registry_path() {
    auto dir = utils::data_dir();
    if (!dir) {
        return std::unexpected(TavikError::io("resolve trash registry path: " + dir.error().to_string()));
    }
    return *dir / kRegistryName;
}

Roots memory_roots() {
    std::lock_guard lock(memory().mutex);
    return memory().roots;
}

Roots load_pending_roots() {
    std::lock_guard sequence(sequence_mutex());
    return load_locked();
}

Result<void> store_pending_roots(const Roots& roots) {
    std::lock_guard sequence(sequence_mutex());
    return store_locked(roots);
}

Result<void> commit_registry(const fs::path& path, std::string_view bytes) {
    const fs::path tmp = utils::publish_tmp_path_for(path);
    Result<void> outcome;
    {
        utils::UniqueFd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file) {
            outcome = std::unexpected(TavikError::io("write trash registry: " + os_text()));
        } else {
            std::string_view rest = bytes;
            while (outcome && !rest.empty()) {
                const ssize_t n = ::write(file.get(), rest.data(), rest.size());
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    outcome = std::unexpected(TavikError::io("sync trash registry: " + os_text()));
                } else {
                    rest.remove_prefix(static_cast<std::size_t>(n));
                }
            }
            if (outcome && ::fsync(file.get()) != 0) {
                outcome = std::unexpected(TavikError::io("sync trash registry: " + os_text()));
            }
        }
    }
    if (outcome) {
        if (auto replaced = trash_platform::replace_file(tmp, path); !replaced) {
            outcome = std::unexpected(TavikError::io("commit trash registry: " + replaced.error().message()));
        }
    }
    if (!outcome) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
    }
    utils::cleanup_stale_tmp_files(path);
    return outcome;
}

void remember_pending_root(const fs::path& root) {
    std::lock_guard sequence(sequence_mutex());
    {
        std::lock_guard lock(memory().mutex);
        memory().remembered_at[root] = ++memory().generation;
    }
    Roots roots = load_locked();
    roots.insert(root);
    if (auto stored = store_locked(roots); !stored) {
        log::warn(kLog, "persist pending media trash root failed", {{"error", stored.error().to_string()}});
    }
}

PassStart load_for_pass() {
    std::lock_guard sequence(sequence_mutex());
    PassStart start;
    {
        std::lock_guard lock(memory().mutex);
        start.generation = memory().generation;
    }
    start.roots = load_locked();
    return start;
}

Result<void> store_after_pass(const PassStart& start, const Roots& remaining) {
    std::lock_guard sequence(sequence_mutex());
    Roots next = remaining;
    std::map<fs::path, std::uint64_t> remembered;
    {
        std::lock_guard lock(memory().mutex);
        remembered = memory().remembered_at;
    }
    for (const fs::path& root : load_locked()) {
        const auto at = remembered.find(root);
        const bool newer = at != remembered.end() && at->second > start.generation;
        if (newer || !start.roots.contains(root)) next.insert(root);
    }
    return store_locked(next);
}

}  // namespace tavik::commands::project::trash_registry
