#include "mlt_engine/frame/frame_run.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "preview/cache/warming_coordinator.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/frame_support.hpp"
#include "commands/warp_stabilizer.hpp"
#include "utils/log.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/app/cache_namespace.hpp"

namespace tavik::commands::mlt_frame {

namespace ms = mlt_engine::session;
namespace pd = preview::descriptor;

namespace {

constexpr std::string_view kLogTarget = "mlt_frame";
constexpr const char* kSupersededBeforeRender = "the MLT frame request was cancelled before render";

std::uint64_t saturating_plus(std::uint64_t value, std::uint64_t extra) {
    return value > std::numeric_limits<std::uint64_t>::max() - extra ? std::numeric_limits<std::uint64_t>::max()
                                                                     : value + extra;
}

std::uint32_t even_side(std::uint32_t side) { return side <= 1 ? 1 : side & ~std::uint32_t{1}; }

std::shared_ptr<ms::MltFrameSessionManager> frame_sessions(platform::AppHandle* app) {
    return app ? app->managed().get<ms::MltFrameSessionManager>() : nullptr;
}

ms::MltSessionCompileRequest compile_request_of(const MltFrameInput& input,
                                                const mlt_engine::compiler::MltCompileOptions& options,
                                                std::uint64_t generation,
                                                std::shared_ptr<const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry> warp) {
    ms::MltSessionCompileRequest request;
    request.sequence = input.sequence;
    request.sequences = input.sequences;
    request.media_items = input.media;
    request.revision = input.sequence_version;
    request.options = options;
    request.cancel = input.cancel;
    request.generation = generation;
    request.warp_registry = std::move(warp);
    return request;
}

// The stabiliser's ready tables, after it forgot effects no longer in the
// input's project when the input asks for that.
std::shared_ptr<const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry> warp_registry(
    platform::AppHandle* app, const MltFrameInput& input) {
    auto coordinator = app ? app->managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>() : nullptr;
    if (!coordinator) return std::make_shared<mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry>();
    if (input.reconcile_warp) (void)warp_stabilizer::reconcile_sequences(*coordinator, input.sequences);
    return std::make_shared<mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry>(
        coordinator->registry_snapshot());
}

// Frames are keyed under the cache domain they were captured from.
mlt_engine::CacheNamespace namespace_of(const MltFrameInput& input) {
    return state::app::cache_namespace_of(input.cache_instance);
}

TavikError superseded_before_render() {
    return playback(std::string("MLT frame graph compile failed: ") + kSupersededBeforeRender);
}

}  // namespace

mlt_engine::compiler::MltCompileOptions frame_run_options(const MltFrameInput& input,
                                                          std::uint8_t resolution_divisor) {
    mlt_engine::compiler::MltCompileOptions options;
    options.use_proxies = input.proxy_mode;
    options.captions = true;
    options.effects = input.preview_effects_enabled;
    options.audio_only = false;
    options.short_audio = mlt_engine::compiler::ShortAudioPolicy::Reject;
    options.preview_divisor = resolution_divisor == 0 ? 1 : resolution_divisor;
    return options;
}

std::uint64_t options_word(const mlt_engine::compiler::MltCompileOptions& options) {
    std::uint64_t word = 0;
    const auto bytes = options.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
    return word;
}

Result<void> reject_cancelled(const CancelFlag& cancel) {
    if (cancel && cancel->load(std::memory_order_acquire)) return std::unexpected(playback("MLT frame request cancelled"));
    return {};
}

struct MltFrameRun::Described {
    pd::FrameDescriptor descriptor;
    mlt_engine::RenderIdentity identity;
};

Result<MltFrameRun> MltFrameRun::create(MltFrameInput input, pd::DescriptorBuilder builder) {
    if (!builder) builder = pd::descriptor_builder();
    // Nested layers are described by the same builder as the frames.
    auto identity = mlt_engine::MltRenderIdentityContext::create(input.sequences, input.media, input.proxy_mode,
                                                                 input.preview_effects_enabled, builder);
    if (!identity) {
        return std::unexpected(playback("MLT frame cache identity initialization failed: " + identity.error().message));
    }
    return MltFrameRun(std::move(input), std::move(builder), std::move(*identity));
}

Result<bool> MltFrameRun::compile_unless_superseded(platform::AppHandle* app) {
    if (compiled_) return true;
    auto warp = warp_registry(app, input_);
    auto frames = frame_sessions(app);
    if (!frames) return std::unexpected(playback("MLT frame graph compile failed: MLT frame sessions are not running"));
    const auto options = compile_options();
    auto status = frames->preview_session(options).compile_request(
        compile_request_of(input_, options, input_.graph_generation, std::move(warp)));
    if (status) {
        compiled_ = true;
        return true;
    }
    const ms::MltSessionError& error = status.error();
    if (error.is<ms::session_error::Cancelled>()) return false;
    if (const auto* compile = error.as<ms::session_error::Compile>()) {
        const auto* pending =
            std::get_if<mlt_engine::compiler::compile_error_kind::WarpStabilizerAnalysisPending>(&compile->error.kind());
        if (pending != nullptr) {
            auto coordinator = app->managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>();
            if (!coordinator) {
                return std::unexpected(
                    playback("Dozu Zivedideru analysis could not start: the stabiliser analysis is not running"));
            }
            if (auto started = coordinator->request(pending->request); !started) {
                return std::unexpected(playback("Dozu Zivedideru analysis could not start: " + started.error().message()));
            }
            return std::unexpected(playback("Dozu Zivedideru analysis is pending"));
        }
    }
    return std::unexpected(playback("MLT frame graph compile failed: " + error.message()));
}

Result<void> MltFrameRun::ensure_compiled(platform::AppHandle* app) {
    auto compiled = compile_unless_superseded(app);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    if (!*compiled) return std::unexpected(superseded_before_render());
    return {};
}

Result<MltFrameRun::Described> MltFrameRun::describe(std::uint32_t index, const char* descriptor_prefix) {
    const double seconds = static_cast<double>(index) * input_.fps_den / input_.fps_num;
    auto descriptor = builder_(input_.sequence, input_.sequences, input_.media, input_.sequence_version,
                               static_cast<std::uint32_t>(pd::QualityHint::Scrub), seconds,
                               input_.preview_effects_enabled);
    if (!descriptor) return std::unexpected(playback(descriptor_prefix + descriptor.error().to_string()));
    auto identity = identity_.identity_for(*descriptor);
    if (!identity) return std::unexpected(playback("MLT frame cache identity failed: " + identity.error().message));
    return Described{std::move(*descriptor), *identity};
}

Result<MltCachedFrame> MltFrameRun::render_at_index(platform::AppHandle* app, std::uint32_t index) {
    if (auto cancelled = reject_cancelled(input_.cancel); !cancelled) return std::unexpected(std::move(cancelled.error()));
    if (index >= input_.frame_count) {
        return std::unexpected(playback("MLT frame index " + std::to_string(index) + " is outside the graph"));
    }
    auto described = describe(index, "MLT frame descriptor failed: ");
    if (!described) return std::unexpected(std::move(described.error()));
    const pd::Canvas& canvas = described->descriptor.canvas;
    auto key = mlt_engine::MltFrameCacheKey::from_descriptor_at_size(described->descriptor, input_.proxy_mode ? 1 : 0,
                                                                     namespace_of(input_), input_.cache_epoch,
                                                                     described->identity, canvas.width, canvas.height);
    if (!key) return std::unexpected(playback("MLT frame cache key failed: " + key.error().message()));

    const std::shared_ptr<state::app::AppState> state = app ? foreground_state(*app) : nullptr;
    if (state) {
        if (auto hit = state->cache.lookup_mlt_frame_if_generation(input_.cache_epoch, input_.sequence_version, *key)) {
            if (auto cancelled = reject_cancelled(input_.cancel); !cancelled) {
                return std::unexpected(std::move(cancelled.error()));
            }
            // Stored again so a frame found on disk joins the memory tier.
            (void)state->cache.store_mlt_frame_if_epoch(input_.cache_epoch, input_.sequence_version, *key, hit);
            return hit;
        }
    }

    if (auto compiled = ensure_compiled(app); !compiled) return std::unexpected(std::move(compiled.error()));
    if (auto cancelled = reject_cancelled(input_.cancel); !cancelled) return std::unexpected(std::move(cancelled.error()));
    auto frames = frame_sessions(app);
    const auto options = compile_options();
    auto rendered = frames->preview_session(options).render_frame_with_options(input_.sequence.id,
                                                                               input_.sequence_version, index, options);
    if (!rendered) return std::unexpected(playback("MLT frame render failed: " + rendered.error().message()));
    auto frame = std::make_shared<const mlt::timeline::BgraFrame>(std::move(*rendered));
    // A frame rendered for a cancelled request is dropped, never stored.
    if (auto cancelled = reject_cancelled(input_.cancel); !cancelled) return std::unexpected(std::move(cancelled.error()));
    if (state) (void)state->cache.store_mlt_frame_if_epoch(input_.cache_epoch, input_.sequence_version, *key, frame);
    return frame;
}

Result<WarmingTarget> MltFrameRun::warming_target(platform::AppHandle* app, std::uint32_t index) {
    if (auto cancelled = reject_cancelled(input_.cancel); !cancelled) return std::unexpected(std::move(cancelled.error()));
    if (index >= input_.frame_count) return std::unexpected(playback("warming frame outside graph"));
    auto described = describe(index, "");
    if (!described) return std::unexpected(std::move(described.error()));
    const pd::FrameDescriptor& descriptor = described->descriptor;
    WarmingTarget target;
    target.width = even_side(descriptor.canvas.width);
    target.height = even_side(descriptor.canvas.height);
    auto key = mlt_engine::MltFrameCacheKey::from_descriptor_at_size(descriptor, input_.proxy_mode ? 1 : 0,
                                                                     namespace_of(input_),
                                                                     input_.cache_epoch, described->identity,
                                                                     target.width, target.height);
    if (!key) return std::unexpected(playback(key.error().message()));
    target.key = *key;
    if (const auto state = app ? foreground_state(*app) : nullptr) {
        state::app::MltHotFrameKey hot;
        hot.content_hash = descriptor.content_hash;
        hot.sequence_version = descriptor.edit_version;
        hot.generation = input_.cache_epoch;
        hot.width = target.width;
        hot.height = target.height;
        hot.key_option = input_.proxy_mode ? 1 : 0;
        hot.extra_option = input_.preview_effects_enabled ? 1 : 0;
        state->cache.register_mlt_hot_frame_key(hot, target.key);
    }
    return target;
}

Result<mlt_engine::MltFrameCacheKey> MltFrameRun::warm_at_index(platform::AppHandle* app, std::uint32_t index) {
    auto target = warming_target(app, index);
    if (!target) return std::unexpected(std::move(target.error()));
    const std::shared_ptr<state::app::AppState> state = app ? foreground_state(*app) : nullptr;
    if (!state) return std::unexpected(playback("MLT warming failed: no project window is open"));
    state::app::CacheDomain& domain = state->cache;
    const auto current = [&] {
        return domain.sequence_version() == input_.sequence_version && domain.generation() == input_.cache_epoch;
    };

    state::app::CachedFrame in_memory;
    mlt_engine::frame_cache::MltFrameDisk disk;
    {
        auto cache = domain.frame_cache()->lock();
        in_memory = cache->lookup_memory(target->key);
        disk = cache->disk();
    }
    bool on_disk = disk.confirm_validated(target->key);
    std::optional<std::string> repaired;
    if (!on_disk) {
        const auto started = std::chrono::steady_clock::now();
        auto loaded = disk.load_independent_if(target->key, [&] { return current() && !input_.cancelled(); });
        if (loaded) {
            on_disk = loaded->has_value();
        } else {
            // The reader removed the unreadable file where it could.
            repaired = loaded.error().message;
        }
        mlt_engine::frame_cache::MltFrameDisk::lock_diag("load_if", started, std::chrono::steady_clock::now() - started);
    }
    if (auto cancelled = reject_cancelled(input_.cancel); !cancelled) return std::unexpected(std::move(cancelled.error()));
    if (!current()) return std::unexpected(playback("MLT warming generation changed during validation"));
    if (repaired) {
        log::warn(kLogTarget, "repairing invalid MLT warming cache entry", {{"error", *repaired}});
    } else if (on_disk) {
        return target->key;
    }

    const auto still_wanted = [&] { return current() && input_.cancel && !input_.cancelled(); };
    const std::uint64_t before = saturating_plus(std::uint64_t{target->width} * target->height * 4, 84);
    if (auto room = cache::ensure_warming_disk_space(before, disk, still_wanted); !room) {
        return std::unexpected(std::move(room.error()));
    }
    state::app::CachedFrame frame = std::move(in_memory);
    if (!frame) {
        if (auto compiled = ensure_compiled(app); !compiled) return std::unexpected(std::move(compiled.error()));
        if (auto cancelled = reject_cancelled(input_.cancel); !cancelled) {
            return std::unexpected(std::move(cancelled.error()));
        }
        const auto options = compile_options();
        auto rendered = frame_sessions(app)->preview_session(options).render_preview_frame_with_options_cancellable(
            input_.sequence.id, input_.sequence_version, index, target->width, target->height, options,
            input_.cancel);
        if (!rendered) return std::unexpected(playback("MLT warming failed: " + rendered.error().message()));
        frame = std::make_shared<const mlt::timeline::BgraFrame>(std::move(*rendered));
    }
    if (auto cancelled = reject_cancelled(input_.cancel); !cancelled) return std::unexpected(std::move(cancelled.error()));
    if (auto room = cache::ensure_warming_disk_space(saturating_plus(frame->bytes.size(), 84), disk, still_wanted);
        !room) {
        return std::unexpected(std::move(room.error()));
    }
    if (!domain.store_mlt_frame_unless_cancelled(input_.cache_epoch, input_.sequence_version, target->key,
                                                 std::move(frame), *input_.cancel)) {
        return std::unexpected(playback("MLT warming superseded before cache commit"));
    }
    return target->key;
}

Result<void> MltFrameRun::park_at_index(platform::AppHandle* app, std::uint32_t index) {
    auto target = warming_target(app, index);
    if (!target) return std::unexpected(std::move(target.error()));
    if (!input_.cancel) return std::unexpected(playback("parking requires cancellation scope"));
    auto frames = frame_sessions(app);
    if (!frames) return std::unexpected(playback("MLT decoder parking failed: MLT frame sessions are not running"));
    const auto options = compile_options();
    const ms::MltSessionManager* lane = &frames->preview_session(options);
    if (frames->playback_graph_accepts(input_.sequence.id, options)) {
        auto status = frames->compile_playback_request(compile_request_of(
            input_, options, frames->lane_session(options).generation(), warp_registry(app, input_)));
        if (!status) return std::unexpected(playback("MLT playback graph compile failed: " + status.error().message()));
        lane = &frames->lane_session(options);
    } else {
        auto compiled = compile_unless_superseded(app);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        if (!*compiled) return std::unexpected(superseded_before_render());
    }
    const double seconds = static_cast<double>(index) * input_.fps_den / input_.fps_num;
    auto rendered = lane->render_frame_at_seconds_at_size(input_.sequence.id, input_.sequence_version,
                                                          ms::FrameSize{target->width, target->height}, input_.cancel,
                                                          options, seconds);
    if (!rendered) return std::unexpected(playback("MLT decoder parking failed: " + rendered.error().message()));
    return {};
}

}  // namespace tavik::commands::mlt_frame
