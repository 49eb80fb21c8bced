#include "runtime_cache/leases.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "runtime_cache/file_lock.hpp"
#include "runtime_cache/location.hpp"
#include "runtime_cache/sweep.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::runtime_cache {

namespace fs = std::filesystem;

class RunLease {
public:
    explicit RunLease(utils::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    utils::UniqueFd fd_;  // closing it releases the shared lock
};

namespace {

struct LeaseTable {
    std::mutex lock;
    std::map<fs::path, std::weak_ptr<const RunLease>> leases;
};

LeaseTable& leases() {
    static LeaseTable table;
    return table;
}

// The calling thread's collecting list: none while no scope is active.
thread_local std::optional<std::vector<LeaseHandle>> build_leases;

}  // namespace

CacheResult<std::shared_ptr<const RunLease>> lease_run(const fs::path& run) {
    LeaseTable& table = leases();
    std::lock_guard guard(table.lock);
    const fs::path key = run.lexically_normal();
    if (auto found = table.leases.find(key); found != table.leases.end()) {
        if (auto alive = found->second.lock()) return alive;
    }
    std::erase_if(table.leases, [](const auto& item) { return item.second.expired(); });
    const fs::path live = run / kRunLiveName;
    auto fd = open_lock_file(live);
    if (!fd) return std::unexpected(fd.error());
    if (auto locked = lock_shared(fd->get(), live); !locked) return std::unexpected(locked.error());
    auto lease = std::make_shared<const RunLease>(std::move(*fd));
    table.leases[key] = lease;
    return lease;
}

BakeLeaseScope::BakeLeaseScope() : previous_(std::exchange(build_leases, std::vector<LeaseHandle>{})) {}

BakeLeaseScope::~BakeLeaseScope() {
    if (!active_) return;
    // The collected leases are released with the list this replaces.
    build_leases = std::move(previous_);
}

std::vector<LeaseHandle> BakeLeaseScope::finish() {
    if (!active_) return {};
    active_ = false;
    std::optional<std::vector<LeaseHandle>> collected = std::exchange(build_leases, std::move(previous_));
    return collected ? std::move(*collected) : std::vector<LeaseHandle>{};
}

bool BakeLeaseScope::retain(LeaseHandle lease) {
    if (!build_leases) return false;
    build_leases->push_back(std::move(lease));
    return true;
}

CacheResult<void> retain_for_build(const fs::path& run) {
    if (!build_leases) return {};
    auto lease = lease_run(run);
    if (!lease) return std::unexpected(lease.error());
    build_leases->push_back(std::move(*lease));
    return {};
}

LeaseHandle bake_source_lease(std::string_view source_path) {
    if (utils::lossy_utf8(source_path) != source_path) return nullptr;
    const auto query = source_path.rfind("\\?");
    if (query == std::string_view::npos) return nullptr;
    const fs::path frames(std::string(source_path.substr(0, query)));
    if (frames.filename() != "f_%05d.png") return nullptr;
    const fs::path run = frames.parent_path();
    if (!reads_exactly(run / kRunMarkerName, kRunMarkerContent)) return nullptr;
    auto lease = lease_run(run);
    if (!lease) return nullptr;
    return std::move(*lease);
}

}  // namespace tavik::runtime_cache
