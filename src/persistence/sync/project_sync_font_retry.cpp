#include "persistence/sync/project_sync_font_retry.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "persistence/sync/project_sync_media.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::project::project_sync_font_retry {

namespace {

struct FailureRun {
    std::optional<RetryClock::time_point> next_retry;
    std::uint32_t count = 0;
};

namespace failures {
std::mutex MUTEX;
std::map<std::pair<utils::Uuid, std::string>, FailureRun> FAILURES;
}  // namespace failures

namespace scheduled {
std::mutex MUTEX;
std::map<utils::Uuid, RetryClock::time_point> SCHEDULED;
}  // namespace scheduled

struct SteadyFontRetryClock final : FontRetryClock {
    RetryClock::time_point now() override { return RetryClock::now(); }
    runtime::Task<void> sleep_until(RetryClock::time_point due) override {
        const auto left = due - RetryClock::now();
        if (left > RetryClock::duration::zero()) co_await runtime::sleep_for(left);
    }
};

std::mutex font_clock_mutex;
std::shared_ptr<FontRetryClock> font_clock;  // guarded by font_clock_mutex; none: steady
std::mutex font_starter_mutex;
PassStarter font_starter;  // guarded by font_starter_mutex; none: the media pass

std::shared_ptr<FontRetryClock> current_font_clock() {
    std::lock_guard held(font_clock_mutex);
    if (!font_clock) font_clock = std::make_shared<SteadyFontRetryClock>();
    return font_clock;
}

void start_font_pass(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                     const utils::Uuid& project_id) {
    PassStarter starter;
    {
        std::lock_guard held(font_starter_mutex);
        starter = font_starter;
    }
    if (starter) {
        starter(app, std::move(window), project_id);
    } else {
        project_sync_media::spawn_media_transfer(app, std::move(window), project_id);
    }
}

bool font_window_open(platform::AppHandle* app, const std::shared_ptr<state::ProjectSession>& window) {
    if (app == nullptr || !window) return false;
    auto sessions = app->managed().get<state::ProjectSessions>();
    return sessions && sessions->is_open(*window);
}

runtime::Task<void> font_retry_task(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                                    RetryClock::time_point due, utils::Uuid project_id) {
    auto clock = current_font_clock();
    co_await clock->sleep_until(due);
    {
        std::lock_guard held(scheduled::MUTEX);
        auto it = scheduled::SCHEDULED.find(project_id);
        if (it != scheduled::SCHEDULED.end() && it->second == due) scheduled::SCHEDULED.erase(it);
    }
    // The wait is long enough for the window to close; a pass on a closed one would work on dead state.
    if (!font_window_open(app, window)) co_return;
    start_font_pass(app, std::move(window), project_id);
}

}  // namespace

void set_font_retry_clock(std::shared_ptr<FontRetryClock> clock) {
    std::lock_guard held(font_clock_mutex);
    font_clock = std::move(clock);
}

void set_font_pass_starter(PassStarter starter) {
    std::lock_guard held(font_starter_mutex);
    font_starter = std::move(starter);
}

std::optional<std::chrono::seconds> retry_delay(std::uint32_t failures_before) {
    switch (failures_before) {
        case 0: return std::chrono::seconds(30);
        case 1: return std::chrono::seconds(120);
        case 2: return std::chrono::seconds(600);
        default: return std::nullopt;
    }
}

std::optional<RetryClock::time_point> record_font_failure(const utils::Uuid& project_id, const std::string& key,
                                                          RetryClock::time_point now) {
    std::lock_guard held(failures::MUTEX);
    FailureRun& run = failures::FAILURES[{project_id, key}];
    if (run.next_retry && *run.next_retry > now) return run.next_retry;
    const std::uint32_t old = run.count;
    ++run.count;
    const auto delay = retry_delay(old);
    if (!delay) {
        run.next_retry.reset();
        return std::nullopt;
    }
    run.next_retry = now + *delay;
    return run.next_retry;
}

void note_failed(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                 const utils::Uuid& project_id, const std::string& key) {
    const auto due = record_font_failure(project_id, key, current_font_clock()->now());
    if (!due || !font_window_open(app, window)) return;
    {
        std::lock_guard held(scheduled::MUTEX);
        auto it = scheduled::SCHEDULED.find(project_id);
        if (it != scheduled::SCHEDULED.end() && it->second <= *due) return;
        scheduled::SCHEDULED[project_id] = *due;
    }
    schedule_pass(app, std::move(window), *due, project_id);
}

void note_received(const utils::Uuid& project_id, const std::string& key) {
    std::lock_guard held(failures::MUTEX);
    failures::FAILURES.erase({project_id, key});
}

std::uint32_t failures_of(const utils::Uuid& project_id, const std::string& key) {
    std::lock_guard held(failures::MUTEX);
    auto it = failures::FAILURES.find({project_id, key});
    return it == failures::FAILURES.end() ? 0 : it->second.count;
}

std::optional<RetryClock::time_point> scheduled_retry(const utils::Uuid& project_id) {
    std::lock_guard held(scheduled::MUTEX);
    auto it = scheduled::SCHEDULED.find(project_id);
    if (it == scheduled::SCHEDULED.end()) return std::nullopt;
    return it->second;
}

void schedule_pass(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                   RetryClock::time_point due, const utils::Uuid& project_id) {
    runtime::spawn(font_retry_task(app, std::move(window), due, project_id));
}

runtime::Task<Result<void>> retry_project_fonts(platform::AppHandle* app,
                                                std::shared_ptr<state::ProjectSession> session) {
    std::optional<types::project_model::ProjectId> id;
    {
        auto slot = co_await session->state().project.project_id.read();
        id = *slot;
    }
    if (!id) co_return std::unexpected(TavikError::edit_rejected("No active project"));
    const utils::Uuid project_id = id->uuid();
    {
        std::lock_guard held(failures::MUTEX);
        std::erase_if(failures::FAILURES, [&](const auto& item) { return item.first.first == project_id; });
    }
    start_font_pass(app, std::move(session), project_id);
    co_return Result<void>();
}

}  // namespace tavik::commands::project::project_sync_font_retry
