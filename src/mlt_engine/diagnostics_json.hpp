#pragma once
// The JSON form of the render diagnostics snapshot.

#include <nlohmann/json.hpp>

#include "mlt_engine/diagnostics.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltHealth>
    : tavik::json::Enum<tavik::mlt_engine::MltHealth, "MltHealth"> {
    using H = tavik::mlt_engine::MltHealth;
    static constexpr auto variants = names<H>({{H::healthy, "healthy"},
                                                            {H::degraded, "degraded"},
                                                            {H::failed, "failed"}});
};

template <>
struct tavik::json::Codec<tavik::mlt_engine::MltDiagnosticsSnapshot>
    : tavik::json::Record<tavik::mlt_engine::MltDiagnosticsSnapshot, "MltDiagnosticsSnapshot"> {
    using S = tavik::mlt_engine::MltDiagnosticsSnapshot;
    static constexpr auto fields = std::tuple{
        field<"health">(&S::health),       field<"workers">(&S::workers),
        field<"activeSessions">(&S::active_sessions), field<"activeAudio">(&S::active_audio),
        field<"inFlight">(&S::in_flight),  field<"requests">(&S::requests),
        field<"completed">(&S::completed), field<"cancelled">(&S::cancelled),
        field<"errors">(&S::errors),       field<"sessions">(&S::sessions),
        field<"recentErrors">(&S::recent_errors)};
};
