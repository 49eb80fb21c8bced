#pragma once
// The one process-wide MLT instance: the opened and bound library, MLT's
// version, the module repository's service inventory, and the home of the
// process-wide switches. Copies share one instance, which lives until the
// process ends.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavik-mlt/thumbnail_timestamps.hpp"
#include "tavik-mlt/api.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/gates.hpp"

namespace tavik::mlt {

class DraftDecoder;
class OutputObserver;
class OutputSubscription;
struct MediaProbe;

// The oldest MLT accepted, within major version 7.
inline constexpr int kMltRequiredMajor = 7;
inline constexpr int kMltMinimumMinor = 12;

struct RuntimeConfig {
    // The MLT library to open; searched for when absent.
    std::optional<std::filesystem::path> library;
    // MLT's module repository folder; MLT's own default when absent.
    std::optional<std::filesystem::path> repository;
};

// The services a repository offers, by kind.
struct RepositoryInventory {
    std::set<std::string> consumers;
    std::set<std::string> filters;
    std::set<std::string> links;
    std::set<std::string> producers;
    std::set<std::string> transitions;

    // The required services that are missing, as "{kind}:{name}" in checking
    // order; empty when all are there.
    std::vector<std::string> missing_editor_services() const;
};

// One required service: its kind ("producer", "consumer", "filter", "link",
// "transition") and name.
struct RequiredService {
    std::string_view kind;
    std::string_view name;
};
// The 80 services the editor needs, in checking order.
const std::vector<RequiredService>& required_editor_services();

// The services offered by the repository that mlt_factory_init answered.
RepositoryInventory read_inventory(const MltApi& api, MltRepository repository);

// MLT's log level for a TAVIK_MLT_LOG_LEVEL value (null when unset).
int mlt_log_level_for(const char* value);

// Equal component by component, or else both resolve to the same canonical
// path; false when either cannot be resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The raw bytes of a path, as handed to MLT.
std::string mlt_resource_bytes(const std::filesystem::path& path);

// The seek pre-roll switch: turned on once at start-up; read by the clip
// producer builder.
void set_seek_preroll_disabled(bool disabled);
bool seek_preroll_disabled();

// Asks the allocator to give unused pages back to the system, unless a
// foreground render is pending. Answers the bytes released (0 when it did
// nothing).
std::size_t release_unused_allocator_pages();

struct RuntimeInner;
class RuntimeRegistry;

class MltRuntime : public mlt_engine::PacketScanner {
public:
    // Starts MLT once per process. A later call answers the live runtime when
    // every path it names matches it, else AlreadyInitialized.
    static std::expected<MltRuntime, MltError> initialize(const RuntimeConfig& config);
    // The same against a registry of its own (tests), with the executable
    // whose folder the library search starts from.
    static std::expected<MltRuntime, MltError> initialize_in(
        RuntimeRegistry& registry, const RuntimeConfig& config,
        const std::optional<std::filesystem::path>& executable);

    const MltApi& api() const;
    const std::string& version() const;
    const std::filesystem::path& library_path() const;
    const std::optional<std::filesystem::path>& repository() const;
    const RepositoryInventory& inventory() const;
    int version_major() const;
    int version_minor() const;
    int version_revision() const;

    // The runtime with its output hold flag replaced; copies share the flag.
    MltRuntime with_output_hold(std::shared_ptr<std::atomic<bool>> hold) const;
    const std::shared_ptr<std::atomic<bool>>& output_hold() const { return output_hold_; }

    // Starts the audio output coordinator on first use, then subscribes.
    std::expected<OutputSubscription, MltError> subscribe_output(
        std::shared_ptr<OutputObserver> observer) const;

    // The draft decoder (module library exports).
    std::expected<DraftDecoder, MltError> open_draft_decoder(const std::filesystem::path& path,
                                                             std::chrono::nanoseconds timeout) const;
    std::expected<DraftDecoder, MltError> open_playback_decoder(
        const std::filesystem::path& path, std::chrono::nanoseconds timeout) const;

    // The media probe, under the decoder gate at `priority`.
    std::expected<MediaProbe, MltError> probe_media_with_priority(const std::filesystem::path& path,
                                                                 RenderPriority priority) const;

    // Stream-level probes.
    std::expected<std::vector<std::uint32_t>, MltError> probe_presentation_timestamps_with_timeout(
        const std::filesystem::path& path, std::uint64_t limit,
        std::chrono::nanoseconds timeout) const;
    std::expected<std::vector<std::uint32_t>, MltError> probe_keyframe_timestamps(
        const std::filesystem::path& path, std::chrono::nanoseconds timeout) const;
    std::expected<std::optional<bool>, MltError> probe_video_has_alpha(
        const std::filesystem::path& path, std::chrono::nanoseconds timeout) const;

    // The presentation-time scan of the render sessions' index.
    mlt_engine::Scan scan(const std::filesystem::path& path, mlt_engine::ScanBudget budget) const override;

    // True when both handles share one instance.
    bool same_instance(const MltRuntime& other) const { return inner_ == other.inner_; }

private:
    explicit MltRuntime(std::shared_ptr<RuntimeInner> inner) : inner_(std::move(inner)) {}
    friend class RuntimeRegistry;

    std::shared_ptr<RuntimeInner> inner_;
    std::shared_ptr<std::atomic<bool>> output_hold_;
};

// The process-wide start-up state: whether a start-up began, and the first
// runtime that started. One per process; tests make their own.
class RuntimeRegistry {
public:
    RuntimeRegistry() = default;
    RuntimeRegistry(const RuntimeRegistry&) = delete;
    RuntimeRegistry& operator=(const RuntimeRegistry&) = delete;

    static RuntimeRegistry& process();

private:
    friend class MltRuntime;
    std::atomic<bool> factory_active_{false};
    std::mutex live_mutex_;
    std::shared_ptr<RuntimeInner> live_;
};

}  // namespace tavik::mlt
