#include "state/project_self_writes.hpp"

#include <map>
#include <mutex>
#include <system_error>

namespace tavik::state {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The stamps of every project watcher of the process: path -> when stamped.
struct SelfWriteTable {
    std::mutex mutex;
    std::map<fs::path, Clock::time_point> stamps;
};

SelfWriteTable& self_writes() {
    static SelfWriteTable table;
    return table;
}

// The key a stamp is kept under: the canonical path, else (for a path that
// does not exist yet or any more) its canonical folder and its name, else
// the path as given.
fs::path stamp_key(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) return canonical;
    if (!path.has_parent_path() || !path.has_filename()) return path;
    fs::path parent = fs::canonical(path.parent_path(), ec);
    if (ec) return path;
    return parent / path.filename();
}

}  // namespace

void stamp_project_self_write(const fs::path& path) {
    fs::path key = stamp_key(path);
    SelfWriteTable& table = self_writes();
    std::lock_guard guard(table.mutex);
    const auto now = Clock::now();
    // A stamp from the future (a clock that stepped back) counts as new.
    std::erase_if(table.stamps, [now](const auto& entry) {
        return entry.second <= now && now - entry.second >= PROJECT_SELF_WRITE_WINDOW;
    });
    table.stamps.insert_or_assign(std::move(key), now);
}

bool stamped_recently(const fs::path& path, Clock::time_point now) {
    SelfWriteTable& table = self_writes();
    std::lock_guard guard(table.mutex);
    const auto found = table.stamps.find(path);
    return found != table.stamps.end() && now - found->second < PROJECT_SELF_WRITE_WINDOW;
}

}  // namespace tavik::state
