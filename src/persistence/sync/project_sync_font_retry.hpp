#pragma once
// Failed font downloads of synced projects and their timed retries: each
// font file gets up to three retry passes (after 30, 120 and 600 seconds),
// then waits for a pass started by something else or for the page's
// `retry_project_fonts`. Nothing here outlives the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project::project_sync_font_retry {

using RetryClock = std::chrono::steady_clock;

// The clock the retries read and wait on; tests install their own.
struct FontRetryClock {
    virtual ~FontRetryClock() = default;
    virtual RetryClock::time_point now() = 0;
    virtual runtime::Task<void> sleep_until(RetryClock::time_point due) = 0;
};
// None puts the monotonic clock back.
void set_font_retry_clock(std::shared_ptr<FontRetryClock> clock);

// The wait before the next retry, by the failures recorded before this
// one: 0 → 30 s, 1 → 120 s, 2 → 600 s; none from 3 on.
std::optional<std::chrono::seconds> retry_delay(std::uint32_t failures_before);

// Records one failed transfer of the font `key` at `now` and answers the
// due time of its retry: the pending one while it lies ahead (the count
// unchanged), else now plus the next delay, none once retries are used up.
std::optional<RetryClock::time_point> record_font_failure(const utils::Uuid& project_id, const std::string& key,
                                                          RetryClock::time_point now);

// record_font_failure at the clock's now, then, while `window` is still
// open and the project has no retry due as early, a retry pass at the due
// time (schedule_pass).
void note_failed(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                 const utils::Uuid& project_id, const std::string& key);
// Forgets the file's failures.
void note_received(const utils::Uuid& project_id, const std::string& key);
// The failures recorded for the file, 0 when none.
std::uint32_t failures_of(const utils::Uuid& project_id, const std::string& key);

// Waits until `due`, drops the project's schedule when it is still this
// one, then starts a media pass for the project.
void schedule_pass(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                   RetryClock::time_point due, const utils::Uuid& project_id);

// The due time of the retry pass waiting for the project, if any.
std::optional<RetryClock::time_point> scheduled_retry(const utils::Uuid& project_id);

// Forgets every font failure of the window's project and starts a media
// pass at once; EditRejected "No active project" without one.
runtime::Task<Result<void>> retry_project_fonts(platform::AppHandle* app,
                                                std::shared_ptr<state::ProjectSession> session);

// The seam through which a retry starts a pass (the media pass installs
// spawn_media_transfer here; tests count the starts).
using PassStarter = std::function<void(platform::AppHandle*, std::shared_ptr<state::ProjectSession>,
                                       const utils::Uuid&)>;
void set_font_pass_starter(PassStarter starter);

}  // namespace tavik::commands::project::project_sync_font_retry
