#pragma once
// Leases keep the graphic runs that renders and exports read from out of
// the sweep, in this process and in others: a lease holds a shared lock on
// the run's ".tavik-cache.live" while any handle to it lives.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime_cache/cache_error.hpp"

namespace tavik::runtime_cache {

class RunLease;
// Handles travel as shared objects of no particular type, so that callers
// that only keep them need not know this type.
using LeaseHandle = std::shared_ptr<const void>;

// The lease of `run`: one per run and process, shared by all who ask while
// it lives. Waits while a sweep holds the run to remove it.
CacheResult<std::shared_ptr<const RunLease>> lease_run(const std::filesystem::path& run);

// Collects, on the calling thread, the leases of every run a build refers
// to, so that what was built can keep them. Scopes nest: an inner scope's
// leases go to its own caller only. Begun at construction; dropping a scope
// that was not finished releases what it collected.
class BakeLeaseScope {
public:
    BakeLeaseScope();
    ~BakeLeaseScope();
    BakeLeaseScope(const BakeLeaseScope&) = delete;
    BakeLeaseScope& operator=(const BakeLeaseScope&) = delete;

    // Ends the scope and hands its leases over (empty when it held none).
    std::vector<LeaseHandle> finish();

    // Adds `lease` to the innermost scope of the calling thread; false (and
    // nothing kept) when no scope is active.
    static bool retain(LeaseHandle lease);

private:
    std::optional<std::vector<LeaseHandle>> previous_;
    bool active_ = true;
};

// Leases `run` for the current build, when a scope is active on this
// thread; with none it takes no lease and succeeds.
CacheResult<void> retain_for_build(const std::filesystem::path& run);

// The lease an MLT clip source needs: its path names a baked frame sequence
// ("<run>/f_%05d.png" followed by "\?" and properties) of a marked run.
LeaseHandle bake_source_lease(std::string_view source_path);

}  // namespace tavik::runtime_cache
