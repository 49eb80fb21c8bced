#include "tavik-mlt/runtime.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "tavik-mlt/src/runtime_inner.hpp"
#include "tavik-mlt/scrub_diag.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::mlt {

namespace {

std::atomic<bool> g_seek_preroll_disabled{false};

// MLT's log levels.
constexpr int kMltLogError = 16;
constexpr int kMltLogWarning = 24;
constexpr int kMltLogInfo = 32;
constexpr int kMltLogVerbose = 40;
constexpr int kMltLogDebug = 48;

std::string minimum_version_text() {
    return std::to_string(kMltRequiredMajor) + "." + std::to_string(kMltMinimumMinor) + ".0";
}

bool valid_utf8(std::string_view text) { return utils::lossy_utf8(text) == text; }

std::set<std::string> read_names(const MltApi& api, MltProperties names) {
    std::set<std::string> set;
    if (names == nullptr) return set;
    const int count = api.mlt_properties_count(names);
    for (int index = 0; index < count; ++index) {
        const char* name = api.mlt_properties_get_name(names, index);
        if (name != nullptr) set.insert(utils::lossy_utf8(name));
    }
    return set;
}

const std::set<std::string>& services_of(const RepositoryInventory& inventory, std::string_view kind) {
    if (kind == "producer") return inventory.producers;
    if (kind == "consumer") return inventory.consumers;
    if (kind == "filter") return inventory.filters;
    if (kind == "link") return inventory.links;
    return inventory.transitions;
}

// Resident pages of this process, from /proc/self/statm.
std::optional<long> resident_pages() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    if (!(statm >> size >> resident)) return std::nullopt;
    return resident;
}

}  // namespace

const std::vector<RequiredService>& required_editor_services() {
    static const std::vector<RequiredService> services = [] {
        std::vector<RequiredService> list;
        const auto add = [&list](std::string_view kind, std::initializer_list<std::string_view> names) {
            for (auto name : names) list.push_back({kind, name});
        };
        add("producer", {"abnormal", "avformat", "color", "loader", "tavik.frames", "tavik.rgba",
                         "timewarp", "xml"});
        add("consumer", {"avformat", "null", "sdl2", "sdl2_audio", "xml"});
        add("filter",
            {"audiochannels", "audioconvert", "avfilter.acompressor", "avfilter.aecho",
             "avfilter.agate", "avfilter.alimiter", "avfilter.equalizer", "tavik.adjustment_mix",
             "tavik.adjustment_source", "tavik.audio_fade", "tavik.audio_meter",
             "tavik.subtitle_feed", "rbpitch", "tavik.pitch", "tavik.block_dissolve",
             "tavik.basic_3d", "tavik.de_noise", "tavik.de_esser", "tavik.background_normalize",
             "tavik.color_basic", "tavik.channel_mixer", "tavik.cineon", "tavik.timecode",
             "tavik.lens_flare", "tavik.four_color_gradient", "tavik.ultra_key", "tavik.color_key",
             "tavik.color_pass", "tavik.corner_pin", "tavik.drop_shadow", "tavik.lighting_effects",
             "tavik.magnify", "tavik.mirror", "tavik.wave", "tavik.track_matte",
             "tavik.display_transform", "tavik.find_edges", "tavik.working_space",
             "tavik.color_tone", "tavik.creative", "tavik.hue_sat_curves", "tavik.rgb_curves",
             "tavik.lut", "tavik.gaussian_blur", "tavik.hsl_secondary", "tavik.color_wheels",
             "tavik.vignette", "tavik.levels", "tavik.tint", "avfilter.median", "tavik.mosaic",
             "tavik.orientation", "tavik.posterize", "tavik.sharpen", "swresample",
             "avfilter.volume", "brightness", "crop", "panner", "resize"});
        add("link", {"tavik.posterize_time", "timeremap"});
        add("transition", {"composite", "luma", "mix", "tavik.audio_crossfade", "tavik.transition"});
        return list;
    }();
    return services;
}

std::vector<std::string> RepositoryInventory::missing_editor_services() const {
    std::vector<std::string> missing;
    for (const auto& [kind, name] : required_editor_services()) {
        if (!services_of(*this, kind).contains(std::string(name))) {
            missing.push_back(std::string(kind) + ":" + std::string(name));
        }
    }
    return missing;
}

RepositoryInventory read_inventory(const MltApi& api, MltRepository repository) {
    RepositoryInventory inventory;
    inventory.consumers = read_names(api, api.mlt_repository_consumers(repository));
    inventory.filters = read_names(api, api.mlt_repository_filters(repository));
    inventory.links = read_names(api, api.mlt_repository_links(repository));
    inventory.producers = read_names(api, api.mlt_repository_producers(repository));
    inventory.transitions = read_names(api, api.mlt_repository_transitions(repository));
    return inventory;
}

int mlt_log_level_for(const char* value) {
    if (value == nullptr) return kMltLogError;
    const std::string_view text(value);
    if (text == "info") return kMltLogInfo;
    if (text == "verbose") return kMltLogVerbose;
    if (text == "warning") return kMltLogWarning;
    if (text == "debug") return kMltLogDebug;
    return kMltLogError;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a == b) return true;
    std::error_code error_a;
    std::error_code error_b;
    const auto canonical_a = std::filesystem::canonical(a, error_a);
    const auto canonical_b = std::filesystem::canonical(b, error_b);
    if (error_a || error_b) return false;
    return canonical_a == canonical_b;
}

std::string mlt_resource_bytes(const std::filesystem::path& path) { return path.native(); }

void set_seek_preroll_disabled(bool disabled) { g_seek_preroll_disabled.store(disabled); }
bool seek_preroll_disabled() { return g_seek_preroll_disabled.load(); }

std::size_t release_unused_allocator_pages() {
    if (foreground_render_pending()) return 0;
    const auto started = std::chrono::steady_clock::now();
    const auto before = resident_pages();
    std::size_t released = 0;
    // glibc answers only whether it gave memory back; the byte count is what
    // left the resident set meanwhile.
    if (malloc_trim(0) != 0) {
        const auto after = resident_pages();
        if (before && after && *before > *after) {
            released = static_cast<std::size_t>(*before - *after) *
                       static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (scrub_diag_enabled() && elapsed > std::chrono::milliseconds(20)) {
        std::fprintf(stderr, "[scrub_diag] allocator_relief ms=%s released_bytes=%zu\n",
                     milliseconds_one_decimal(elapsed).c_str(), released);
    }
    return released;
}

RuntimeRegistry& RuntimeRegistry::process() {
    // Never destroyed: MLT is not shut down before the process ends.
    static auto* registry = new RuntimeRegistry();
    return *registry;
}

std::expected<MltRuntime, MltError> MltRuntime::initialize(const RuntimeConfig& config) {
    return initialize_in(RuntimeRegistry::process(), config, current_executable());
}

std::expected<MltRuntime, MltError> MltRuntime::initialize_in(
    RuntimeRegistry& registry, const RuntimeConfig& config,
    const std::optional<std::filesystem::path>& executable) {
    bool expected_inactive = false;
    if (!registry.factory_active_.compare_exchange_strong(expected_inactive, true)) {
        std::shared_ptr<RuntimeInner> live;
        {
            std::lock_guard held(registry.live_mutex_);
            live = registry.live_;
        }
        if (!live) return std::unexpected(mlt_error_kind::AlreadyInitialized{});
        const bool library_matches = !config.library || same_path(*config.library, live->library_path);
        const bool repository_matches =
            !config.repository || (live->repository && same_path(*config.repository, *live->repository));
        if (!library_matches || !repository_matches) {
            return std::unexpected(mlt_error_kind::AlreadyInitialized{});
        }
        return MltRuntime(std::move(live));
    }

    // Every failure from here on lets a later start-up try again; what was
    // opened closes as it goes out of scope.
    auto fail = [&registry](MltError error) {
        registry.factory_active_.store(false);
        return std::unexpected(std::move(error));
    };

    auto library = locate_library(config.library, executable);
    if (!library) return fail(std::move(library.error()));
    const std::filesystem::path library_path = library->path();
    auto api = MltApi::load(std::move(*library));
    if (!api) return fail(std::move(api.error()));

    const int major = api->mlt_version_get_major();
    const int minor = api->mlt_version_get_minor();
    const int revision = api->mlt_version_get_revision();
    const char* version_text = api->mlt_version_get_string();
    if (version_text == nullptr || !valid_utf8(version_text)) {
        return fail(mlt_error_kind::InvalidVersionString{});
    }
    if (major != kMltRequiredMajor || minor < kMltMinimumMinor) {
        return fail(mlt_error_kind::UnsupportedVersion{version_text, minimum_version_text()});
    }

    api->mlt_log_set_level(mlt_log_level_for(std::getenv("TAVIK_MLT_LOG_LEVEL")));

    std::optional<std::string> repository_text;
    if (config.repository) {
        repository_text = mlt_resource_bytes(*config.repository);
        if (repository_text->find('\0') != std::string::npos) {
            return fail(mlt_error_kind::InvalidPath{*config.repository});
        }
    }
    MltRepository repository =
        api->mlt_factory_init(repository_text ? repository_text->c_str() : nullptr);
    if (repository == nullptr) return fail(mlt_error_kind::FactoryInitialization{});

    auto inventory = read_inventory(*api, repository);
    if (const auto missing = inventory.missing_editor_services(); !missing.empty()) {
        api->mlt_factory_close();
        return fail(mlt_error_kind::MissingServices{utils::join(missing, ", ")});
    }

    auto inner = std::make_shared<RuntimeInner>();
    inner->version = version_text;
    inner->library_path = library_path;
    inner->repository = config.repository;
    inner->api = std::move(*api);
    inner->inventory = std::move(inventory);
    inner->version_major = major;
    inner->version_minor = minor;
    inner->version_revision = revision;
    {
        std::lock_guard held(registry.live_mutex_);
        if (!registry.live_) registry.live_ = inner;
    }
    return MltRuntime(std::move(inner));
}

const MltApi& MltRuntime::api() const { return inner_->api; }
const std::string& MltRuntime::version() const { return inner_->version; }
const std::filesystem::path& MltRuntime::library_path() const { return inner_->library_path; }
const std::optional<std::filesystem::path>& MltRuntime::repository() const {
    return inner_->repository;
}
const RepositoryInventory& MltRuntime::inventory() const { return inner_->inventory; }
int MltRuntime::version_major() const { return inner_->version_major; }
int MltRuntime::version_minor() const { return inner_->version_minor; }
int MltRuntime::version_revision() const { return inner_->version_revision; }

MltRuntime MltRuntime::with_output_hold(std::shared_ptr<std::atomic<bool>> hold) const {
    MltRuntime copy = *this;
    copy.output_hold_ = std::move(hold);
    return copy;
}

std::expected<OutputSubscription, MltError> MltRuntime::subscribe_output(
    std::shared_ptr<OutputObserver> observer) const {
    auto& inner = *inner_;
    std::call_once(inner.audio_output_once, [&inner] {
        auto started = OutputCoordinator::start();
        if (started) {
            inner.audio_output = std::move(*started);
        } else {
            inner.audio_output_failure = std::move(started.error());
        }
    });
    if (!inner.audio_output) {
        return std::unexpected(mlt_error_kind::AudioOutput{inner.audio_output_failure});
    }
    auto subscription = inner.audio_output->subscribe(std::move(observer));
    if (!subscription) return std::unexpected(mlt_error_kind::AudioOutput{std::move(subscription.error())});
    return std::move(*subscription);
}

}  // namespace tavik::mlt
