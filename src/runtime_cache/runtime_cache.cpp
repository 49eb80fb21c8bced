#include "runtime_cache/runtime_cache.hpp"

#include <sys/statvfs.h>

#include <algorithm>

#include "runtime_cache/codecs.hpp"
#include "tavik/version.hpp"
#include "utils/path_components.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::runtime_cache {

namespace fs = std::filesystem;

namespace {

bool same_components(const fs::path& a, const fs::path& b) { return utils::same_path_components(a.native(), b.native()); }

bool lies_under(const fs::path& path, const fs::path& root) {
    std::string rest;
    return !root.empty() && utils::strip_path_prefix(path.native(), root.native(), rest);
}

// Two spellings of one folder: equal components, or equal once resolved.
bool same_location(const fs::path& a, const fs::path& b) {
    if (same_components(a, b)) return true;
    std::error_code ea, eb;
    const fs::path ca = fs::canonical(a, ea);
    const fs::path cb = fs::canonical(b, eb);
    return !ea && !eb && ca == cb;
}

bool contains_components(const std::vector<std::string>& list, const fs::path& path) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return same_components(item, path); });
}

std::uint64_t available_bytes(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace

std::string to_json_text(const CacheSnapshot& snapshot) {
    auto text = json::to_text(snapshot);
    if (text) return std::move(*text);
    // Only paths that are not UTF-8 fail; the page gets them replaced.
    CacheSnapshot copy = snapshot;
    copy.active_location = utils::lossy_utf8(copy.active_location);
    if (copy.preferences.location) copy.preferences.location = utils::lossy_utf8(*copy.preferences.location);
    for (auto& previous : copy.preferences.previous_locations) previous = utils::lossy_utf8(previous);
    return json::to_text(copy).value_or("{}");
}

RuntimeCache::Places RuntimeCache::places_for(fs::path default_root) {
    Places places;
    places.legacy = legacy_folders_beside(default_root);
    places.default_root = std::move(default_root);
    const auto volumes = default_volume_bases();
    places.volumes.assign(volumes.begin(), volumes.end());
    return places;
}

RuntimeCache::RuntimeCache(Places places) : places_(std::move(places)), active_(places_.default_root) {}

std::shared_ptr<RuntimeCache> RuntimeCache::create(std::optional<fs::path> preferences_file, Places places) {
    std::shared_ptr<RuntimeCache> cache(new RuntimeCache(std::move(places)));
    if (preferences_file) {
        cache->preferences_ = load(*preferences_file).preferences;
        cache->config_path_ = std::move(preferences_file);
    }
    cache->refresh_location();
    return cache;
}

void RuntimeCache::load_preferences_file(const fs::path& file) {
    CachePreferences loaded = load(file).preferences;
    {
        std::lock_guard guard(preferences_lock_);
        preferences_ = std::move(loaded);
    }
    {
        std::lock_guard guard(config_lock_);
        config_path_ = file;
    }
    refresh_location();
}

std::vector<fs::path> RuntimeCache::roots() const {
    const CachePreferences current = preferences();
    std::vector<fs::path> candidates;
    if (current.location) candidates.emplace_back(*current.location);
    if (!places_.default_root.empty()) candidates.push_back(places_.default_root);
    for (const auto& previous : current.previous_locations) candidates.emplace_back(previous);
    std::vector<fs::path> out;
    for (fs::path& candidate : candidates) {
        const bool seen = std::any_of(out.begin(), out.end(), [&](const fs::path& p) { return same_components(p, candidate); });
        if (!seen) out.push_back(std::move(candidate));
    }
    return out;
}

fs::path RuntimeCache::active_root() const {
    std::lock_guard guard(active_lock_);
    return active_;
}

fs::path RuntimeCache::frame_root() const {
    const fs::path active = active_root();
    if (active.empty()) return {};
    return active / "frames" / kVersion / "frames-v3";
}

CachePreferences RuntimeCache::preferences() const {
    std::lock_guard guard(preferences_lock_);
    return preferences_;
}

std::uint64_t RuntimeCache::frame_budget() const {
    const std::uint64_t max = preferences().max_bytes;
    const std::uint64_t graphics = graphics_bytes_.load(std::memory_order_acquire);
    return graphics >= max ? 0 : max - graphics;
}

void RuntimeCache::write_failed(const fs::path& path) {
    std::lock_guard guard(active_lock_);
    if (!lies_under(path, active_)) return;
    location_generation_.fetch_add(1, std::memory_order_seq_cst);
    active_ = places_.default_root;
    if (!places_.default_root.empty()) (void)probe(places_.default_root, places_.volumes);
}

fs::path RuntimeCache::probe_candidate() const {
    std::optional<std::string> location;
    {
        std::lock_guard guard(preferences_lock_);
        location = preferences_.location;
    }
    if (location && probe(*location, places_.volumes)) return fs::path(*location);
    // A default root that does not probe is still used: its writes fail in
    // their callers, which report them.
    if (!places_.default_root.empty()) (void)probe(places_.default_root, places_.volumes);
    return places_.default_root;
}

void RuntimeCache::refresh_location() {
    fs::path chosen = probe_candidate();
    std::lock_guard guard(active_lock_);
    if (!same_components(chosen, active_)) location_generation_.fetch_add(1, std::memory_order_seq_cst);
    active_ = std::move(chosen);
}

CacheResult<CacheSnapshot> RuntimeCache::snapshot_with(std::uint64_t removed_bytes, std::uint64_t cleanup_errors) {
    if (removed_bytes != 0) sweep_generation_.fetch_add(1, std::memory_order_seq_cst);
    const fs::path active = active_root();
    const CachePreferences current = preferences();
    const std::vector<fs::path> all = roots();
    std::vector<Entry> entries;
    for (const fs::path& root : all) {
        if (!owned(root)) continue;
        auto scanned = scan(root);
        if (!scanned) return std::unexpected(scanned.error());
        entries.insert(entries.end(), std::make_move_iterator(scanned->begin()), std::make_move_iterator(scanned->end()));
    }
    auto old = legacy_entries(places_.legacy);
    if (!old) return std::unexpected(old.error());
    entries.insert(entries.end(), std::make_move_iterator(old->begin()), std::make_move_iterator(old->end()));

    CacheSnapshot snapshot;
    for (const Entry& entry : entries) {
        (entry.graphic ? snapshot.graphics_bytes : snapshot.frames_bytes) += entry.bytes;
        if (entry.is_protected) snapshot.protected_bytes += entry.bytes;
    }
    graphics_bytes_.store(snapshot.graphics_bytes, std::memory_order_release);
    snapshot.available_bytes = available_bytes(active);
    snapshot.fallback = current.location && !same_components(*current.location, active);
    snapshot.active_location = active.string();
    snapshot.effective_max_bytes = current.max_bytes;
    snapshot.preferences = current;
    snapshot.removed_bytes = removed_bytes;
    snapshot.cleanup_errors = cleanup_errors;
    return snapshot;
}

CacheResult<CacheSnapshot> RuntimeCache::update(CachePreferences next, bool clear_previous) {
    if (auto valid = validate(next); !valid) return std::unexpected(valid.error());
    std::lock_guard operation(operation_lock_);
    {
        std::lock_guard guard(preferences_lock_);
        if (next.location) {
            if (auto probed = probe(*next.location, places_.volumes); !probed) return std::unexpected(probed.error());
        }
        next.previous_locations = preferences_.previous_locations;
        const fs::path old_effective = preferences_.location ? fs::path(*preferences_.location) : places_.default_root;
        const fs::path new_effective = next.location ? fs::path(*next.location) : places_.default_root;
        if (!same_location(old_effective, new_effective) &&
            !contains_components(next.previous_locations, old_effective)) {
            next.previous_locations.push_back(old_effective.string());
        }
        {
            std::lock_guard config(config_lock_);
            if (config_path_) {
                if (auto saved = save(*config_path_, next); !saved) return std::unexpected(saved.error());
            }
        }
        preferences_ = next;
    }
    refresh_location();
    if (!clear_previous) return snapshot_with(0, 0);
    const fs::path active = active_root();
    std::vector<fs::path> others;
    for (fs::path& root : roots()) {
        if (!same_components(root, active)) others.push_back(std::move(root));
    }
    auto swept = sweep(others, next.max_bytes, next.unused_days, true, places_.legacy);
    if (!swept) return std::unexpected(swept.error());
    return snapshot_with(swept->removed_bytes, swept->failed_removals);
}

CacheResult<CacheSnapshot> RuntimeCache::maintain(bool force) {
    std::lock_guard operation(operation_lock_);
    refresh_location();
    const std::vector<fs::path> all = roots();
    const CachePreferences current = preferences();
    auto swept = sweep(all, current.max_bytes, current.unused_days, force, places_.legacy);
    if (!swept) return std::unexpected(swept.error());
    return snapshot_with(swept->removed_bytes, swept->failed_removals);
}

void RuntimeCache::set_active_root(const fs::path& root) {
    std::lock_guard guard(active_lock_);
    active_ = root.empty() ? places_.default_root : root;
    location_generation_.fetch_add(1, std::memory_order_seq_cst);
}

void RuntimeCache::note_sweep() { sweep_generation_.fetch_add(1, std::memory_order_seq_cst); }

std::shared_ptr<RuntimeCache> instance() {
    static const std::shared_ptr<RuntimeCache> cache = [] {
        auto dir = utils::cache_dir();
        return RuntimeCache::create(std::nullopt, RuntimeCache::places_for(dir ? *dir / kDefaultRootName : fs::path()));
    }();
    return cache;
}

fs::path frame_root() { return instance()->frame_root(); }
std::uint64_t preferred_max_bytes() { return instance()->preferences().max_bytes; }
std::uint64_t frame_budget() { return instance()->frame_budget(); }
void write_failed(const fs::path& path) { instance()->write_failed(path); }
std::uint64_t location_generation() { return instance()->location_generation(); }
std::uint64_t sweep_generation() { return instance()->sweep_generation(); }
void set_active_root(const fs::path& root) { instance()->set_active_root(root); }
void note_sweep() { instance()->note_sweep(); }

}  // namespace tavik::runtime_cache
