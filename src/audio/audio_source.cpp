#include "audio/audio_source.hpp"

#include <cmath>
#include <system_error>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "runtime/oneshot.hpp"
#include "state/app/app_state.hpp"
#include "utils/debug_quote.hpp"
#include "utils/json/json_error.hpp"
#include "utils/json/json.hpp"
#include "utils/path_components.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::audio_source {

namespace fs = std::filesystem;
using Permit = runtime::AsyncSemaphore::Permit;
// What the permit race hands the waiting caller: a permit, or nothing when
// the wait ran out first.
using PermitOutcome = std::optional<Permit>;

namespace {

runtime::Task<void> queue_for_permit(std::shared_ptr<runtime::AsyncSemaphore> limiter,
                                     runtime::OneShotSender<PermitOutcome> outcome,
                                     std::shared_ptr<asio::steady_timer> timer) {
    Permit permit = co_await limiter->acquire();
    // A caller that already gave up drops the permit here, which hands it on.
    outcome.send(PermitOutcome(std::move(permit)));
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

runtime::Task<void> run_out_wait(runtime::OneShotSender<PermitOutcome> outcome,
                                 std::shared_ptr<asio::steady_timer> timer) {
    std::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    outcome.send(PermitOutcome());
}

}  // namespace

namespace detail {

std::string fault_text(std::exception_ptr fault) {
    try {
        std::rethrow_exception(std::move(fault));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown fault";
    }
}

}  // namespace detail

runtime::Task<Result<types::MediaItem>> resolve_project_media(state::app::AppState& state, std::string path) {
    std::vector<types::MediaItem> items;
    {
        auto project = co_await state.project.project.read();
        items = project->media_items;
    }
    for (auto& item : items) {
        if (utils::same_path_components(item.file_path, path)) co_return std::move(item);
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec) co_return std::unexpected(TavikError::io("resolve audio source " + path + ": " + ec.message()));
    for (auto& item : items) {
        if (canonical_eq(item.file_path, canonical)) co_return std::move(item);
    }
    co_return std::unexpected(TavikError(error_kind::MediaNotFound{"", path}));
}

runtime::Task<Result<types::MediaItem>> resolve_project_media_id(state::app::AppState& state, std::string media_id) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(media_id);
    if (!id) co_return std::unexpected(TavikError::edit_rejected("invalid media_id: " + json::detail::uuid_parse_error(media_id)));
    auto project = co_await state.project.project.read();
    for (const auto& item : project->media_items) {
        if (item.id == *id) co_return item;
    }
    co_return std::unexpected(TavikError(error_kind::MediaNotFound{media_id, ""}));
}

bool canonical_eq(const fs::path& path, const fs::path& canonical) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    return !ec && resolved == canonical;
}

Result<mlt::timeline::AudioRenderOptions> source_analysis_options(const types::MediaItem& item, bool whole_when_empty,
                                                                  double start_secs, double end_secs) {
    const double duration = item.media_info.duration;
    if (!std::isfinite(duration) || duration <= 0.0) {
        return std::unexpected(
            TavikError::edit_rejected("media " + utils::debug_quoted(item.file_name) + " has no measurable duration"));
    }
    if (!std::isfinite(start_secs) || !std::isfinite(end_secs)) {
        return std::unexpected(TavikError::edit_rejected("audio analysis range must be finite"));
    }
    double start = start_secs;
    double end = std::min(end_secs, duration);
    if (whole_when_empty && end_secs <= start_secs) {
        start = 0.0;
        end = duration;
    }
    if (start < 0.0 || start >= duration || end <= start) {
        return std::unexpected(TavikError::edit_rejected("invalid audio analysis range: " + json::display_float(start) +
                                                         ".." + json::display_float(end)));
    }
    return mlt::timeline::AudioRenderOptions{start, end, mlt_engine::audio_analysis::kAnalysisSampleRate,
                                             mlt_engine::audio_analysis::kAnalysisChannels};
}

runtime::Task<Result<Permit>> take_analysis_permit(std::shared_ptr<runtime::AsyncSemaphore> limiter,
                                                   AnalysisCaller caller) {
    if (!caller.wait) co_return co_await limiter->acquire();
    const std::string timeout_message = caller.timeout_message;
    auto strand = asio::make_strand(runtime::async_pool());
    auto timer = std::make_shared<asio::steady_timer>(strand, *caller.wait);
    auto [sender, receiver] = runtime::oneshot<PermitOutcome>();
    asio::co_spawn(strand, queue_for_permit(limiter, sender, timer), asio::detached);
    asio::co_spawn(strand, run_out_wait(sender, timer), asio::detached);
    std::optional<PermitOutcome> outcome = co_await receiver.receive();
    if (!outcome || !*outcome) co_return std::unexpected(TavikError::io(timeout_message));
    co_return std::move(**outcome);
}

}  // namespace tavik::commands::audio_source
