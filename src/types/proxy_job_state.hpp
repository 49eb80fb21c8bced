#pragma once
// The record of a window's running batch of proxy renders: which item, how
// many done, overall progress, whether a stop was asked, and the flag that
// asks it. The window's render domain holds it, so it lives with the other
// records; the job and its commands are commands/proxy/jobs.hpp.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::proxy {

struct ProxyGenerationStatus {
    std::optional<utils::Uuid> job_id;
    bool running = false;
    bool cancel_requested = false;
    std::optional<utils::Uuid> current_media_id;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    float progress = 0.0F;
    friend bool operator==(const ProxyGenerationStatus&, const ProxyGenerationStatus&) = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ProxyJobState {
    CancelFlag cancel;  // present exactly while a job runs
    ProxyGenerationStatus status;
};

}  // namespace tavik::commands::proxy

template <>
struct tavik::json::Codec<tavik::commands::proxy::ProxyGenerationStatus>
    : tavik::json::Record<tavik::commands::proxy::ProxyGenerationStatus, "ProxyGenerationStatus"> {
    using S = tavik::commands::proxy::ProxyGenerationStatus;
    static constexpr auto fields = std::tuple{
        field<"job_id">(&S::job_id),
        field<"running">(&S::running),
        field<"cancel_requested">(&S::cancel_requested),
        field<"current_media_id">(&S::current_media_id),
        field<"completed">(&S::completed),
        field<"total">(&S::total),
        field<"progress">(&S::progress),
    };
};

// Compiled once, in proxy_job_state.cpp.
TAVIK_JSON_EXTERN(tavik::commands::proxy::ProxyGenerationStatus);
