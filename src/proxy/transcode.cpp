#include "proxy/transcode.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>

#include "audio/audio_source.hpp"
#include "commands/proxy/status_commands.hpp"
#include "proxy/validation.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "mlt_engine/proxy_plan.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "runtime/sync.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::proxy {

namespace fs = std::filesystem;
namespace mp = mlt_engine::proxy;
namespace tl = mlt::timeline;

namespace {

constexpr std::string_view kTranscodeLogTarget = "tavik_app_lib::commands::proxy::transcode";

constexpr audio_source::AnalysisCaller kProxyTranscode{"proxyTranscode", std::chrono::seconds(30),
                                                       "timed out waiting for a proxy render slot",
                                                       "proxy render limiter is closed"};

TavikError cancelled() { return TavikError(error_kind::ProxyGenerationCancelled{}); }

// How the blocking render ended.
struct RenderOutcome {
    std::optional<std::string> fault;  // the task died: its text
    std::expected<void, mlt::MltError> result;
};

std::expected<void, mlt::MltError> render_outputs(const mlt::MltRuntime& runtime, const mp::MltProxyPlan& plan,
                                                  const std::vector<ProxyOutput>& outputs,
                                                  const std::vector<fs::path>& staging, const types::MediaItem& item,
                                                  const ProgressContext& context) {
    if (context.job.cancelled()) return std::unexpected(mlt::MltError(mlt::mlt_error_kind::ExportCancelled{}));
    auto compiled = plan.square_pixels ? tl::CompiledTimeline::compile_media_transcode(runtime, plan.spec)
                                       : tl::CompiledTimeline::compile(runtime, plan.spec);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    if (const char* dump = std::getenv("TAVIK_MLT_DUMP_DIR"); dump != nullptr && *dump != '\0') {
        const fs::path file = fs::path(dump) / ("Proxy-" + item.id.to_string() + ".mlt");
        if (auto written = compiled->write_mlt_xml(file); !written) {
            log::warn(kTranscodeLogTarget, "MLT proxy graph dump failed", {{"error", written.error().message()}});
        }
    }
    tl::ExportOptions tile_options = plan.options;
    tile_options.rescale = "bicubic";
    std::vector<tl::ExportTarget> targets;
    targets.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (i == 0) {
            targets.push_back({staging[i], &plan.options, std::nullopt});
        } else {
            targets.push_back({staging[i], &tile_options, tl::ExportSize{outputs[i].width, outputs[i].height}});
        }
    }
    const double total = static_cast<double>(std::max<std::uint64_t>(context.total, 1));
    auto progress = [&context, &item, total](float f) {
        const double overall = (context.base + static_cast<double>(context.completed) + f * 0.95 * context.span) / total;
        context.job.report(context.app, item.id, context.completed, context.total, static_cast<float>(overall));
    };
    return compiled->export_targets_controlled(targets, context.job.cancel_flag(), progress);
}

void record(mlt_engine::MltOperationObservation& observation, const std::expected<void, mlt::MltError>& result) {
    if (result) {
        observation.record(mlt_engine::MltOperationOutcome::ok());
    } else if (result.error().is<mlt::mlt_error_kind::ExportCancelled>()) {
        observation.record(mlt_engine::MltOperationOutcome::cancelled());
    } else {
        observation.record(mlt_engine::MltOperationOutcome::error(std::string(result.error().kind_name()),
                                                                  result.error().message(), false, false));
    }
}

}  // namespace

TranscodeServices transcode_services(state::app::AppState& state, std::shared_ptr<const mlt::MltRuntime> runtime) {
    return {std::move(runtime), state.render.render_slots, state.session.mlt_diagnostics};
}

Result<std::vector<ProxyOutput>> proxy_outputs(const mlt::MltRuntime& runtime, const fs::path& main_proxy,
                                               const types::MediaItem& item, bool tile_only,
                                               types::ProxyProfile profile) {
    const auto tile_size =
        profile == types::ProxyProfile::Quality ? mp::tile_proxy_dimensions(item) : std::nullopt;
    const auto tile_path = mp::tile_proxy_path(main_proxy);
    if (tile_only) {
        if (!tile_size) return std::vector<ProxyOutput>{};
        if (!tile_path) {
            return std::unexpected(TavikError::io("cannot derive tile proxy path from " +
                                                  utils::lossy_utf8(main_proxy.native())));
        }
        std::error_code error;
        if (fs::exists(*tile_path, error) &&
            validate_proxy_for_dimensions(runtime, *tile_path, item, profile, tile_size->width, tile_size->height)) {
            return std::vector<ProxyOutput>{};
        }
        return std::vector<ProxyOutput>{{*tile_path, tile_size->width, tile_size->height}};
    }
    const auto size = mp::proxy_dimensions(item, profile);
    std::vector<ProxyOutput> outputs{{main_proxy, size.width, size.height}};
    if (tile_size && tile_path) outputs.push_back({*tile_path, tile_size->width, tile_size->height});
    return outputs;
}

runtime::Task<Result<void>> transcode_proxy_set(fs::path main_proxy, types::MediaItem item, TranscodeServices services,
                                                bool tile_only, ProgressContext context) {
    // The tile check probes a file: off the async workers.
    auto decide = [&] { return proxy_outputs(*services.runtime, main_proxy, item, tile_only, context.profile); };
    Result<std::vector<ProxyOutput>> outputs = co_await runtime::spawn_blocking(decide);
    if (!outputs) co_return std::unexpected(std::move(outputs.error()));
    co_return co_await transcode_and_validate_outputs(std::move(*outputs), std::move(item), std::move(services),
                                                      std::move(context));
}

runtime::Task<Result<void>> transcode_and_validate_outputs(std::vector<ProxyOutput> outputs, types::MediaItem item,
                                                           TranscodeServices services, ProgressContext context) {
    if (outputs.empty()) co_return Result<void>{};
    std::vector<fs::path> staging;
    staging.reserve(outputs.size());
    for (const ProxyOutput& output : outputs) staging.push_back(temp_path_for(output.path, utils::Uuid::v4()));
    co_await cleanup_all(staging);

    auto plan = mp::MltProxyPlan::build_with_dimensions(item, context.profile, outputs.front().width,
                                                        outputs.front().height);
    if (!plan) co_return std::unexpected(TavikError::internal("MLT proxy plan failed: " + plan.error().to_string()));

    auto permit = co_await audio_source::take_analysis_permit(services.limiter, kProxyTranscode);
    if (!permit) co_return std::unexpected(std::move(permit.error()));

    auto render = [&]() -> RenderOutcome {
        auto observation =
            services.diagnostics->begin_operation(mlt_engine::MltSessionKind::Proxy, "transcode", false);
        auto active = services.diagnostics->begin_active_session(mlt_engine::MltSessionKind::Proxy);
        try {
            auto result = render_outputs(*services.runtime, *plan, outputs, staging, item, context);
            record(observation, result);
            return {std::nullopt, std::move(result)};
        } catch (const std::exception& e) {
            observation.record(mlt_engine::MltOperationOutcome::error("proxyWorkerFailed", e.what(), false, false));
            return {std::string(e.what()), {}};
        }
    };
    RenderOutcome rendered = co_await runtime::spawn_blocking(render);
    if (rendered.fault) {
        // Staging files stay for the orphan sweep of the next automatic run.
        co_return std::unexpected(TavikError::io("MLT proxy worker panicked: " + *rendered.fault));
    }
    if ((!rendered.result && rendered.result.error().is<mlt::mlt_error_kind::ExportCancelled>()) ||
        context.job.cancelled()) {
        co_await cleanup_all(staging);
        co_return std::unexpected(cancelled());
    }
    if (!rendered.result) {
        co_await cleanup_all(staging);
        co_return std::unexpected(TavikError::internal("MLT proxy render failed: " + rendered.result.error().message()));
    }

    auto validate = [&]() -> Result<void> {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            auto valid = validate_proxy_for_dimensions(*services.runtime, staging[i], item, context.profile,
                                                       outputs[i].width, outputs[i].height);
            if (!valid) return valid;
        }
        return {};
    };
    Result<void> valid = co_await runtime::spawn_blocking(validate);
    if (!valid) {
        co_await cleanup_all(staging);
        co_return valid;
    }
    if (context.job.cancelled()) {
        co_await cleanup_all(staging);
        co_return std::unexpected(cancelled());
    }

    auto commit = [&]() -> Result<void> {
        for (std::size_t i = outputs.size(); i-- > 0;) {
            std::error_code error;
            fs::rename(staging[i], outputs[i].path, error);
            if (!error) continue;
            // Another window may have landed the same proxy meanwhile.
            std::error_code ignored;
            const bool landed = fs::is_regular_file(outputs[i].path, ignored) &&
                                validate_proxy_for_dimensions(*services.runtime, outputs[i].path, item,
                                                              context.profile, outputs[i].width, outputs[i].height);
            remove_incomplete(staging[i]);
            if (landed) continue;
            return std::unexpected(TavikError::io("failed to commit proxy " +
                                                  utils::lossy_utf8(outputs[i].path.native()) + ": " +
                                                  error.message()));
        }
        return {};
    };
    Result<void> committed = co_await runtime::spawn_blocking(commit);
    if (!committed) {
        // The outputs before the failed one were never moved: drop them.
        co_await cleanup_all(staging);
        co_return committed;
    }
    if (context.job.cancelled()) co_return std::unexpected(cancelled());
    co_return Result<void>{};
}

runtime::Task<void> store_proxy_path(platform::AppHandle* app, state::app::AppState& state, utils::Uuid media_id,
                                     fs::path proxy_path, types::ProxyProfile profile) {
    std::vector<utils::Uuid> sequences;
    {
        auto project = co_await state.project.project.write();
        types::MediaItem* item = nullptr;
        for (types::MediaItem& candidate : project->media_items) {
            if (candidate.id == media_id) {
                item = &candidate;
                break;
            }
        }
        if (item == nullptr) co_return;
        item->proxy_path = proxy_path.string();
        item->proxy_profile = profile;
        for (const types::Sequence& sequence : project->sequences) sequences.push_back(sequence.id);
    }
    auto mode = co_await state.playback.proxy_mode.lock();
    if (*mode) {
        state.bump_sequence_version();
        co_return;
    }
    if (app == nullptr) co_return;
    auto frames = app->managed().get<mlt_engine::session::MltFrameSessionManager>();
    if (!frames) co_return;
    for (const utils::Uuid& id : sequences) {
        if (auto dropped = frames->invalidate_sequence(id); !dropped) {
            log::warn(kTranscodeLogTarget, "landed proxy could not refresh the scrub graph",
                      {{"error", dropped.error().message()}});
        }
    }
}

}  // namespace tavik::commands::proxy
