#pragma once
// One item of user feedback or one error report, as the page hands it to
// `feedback_submit` and as it is posted to /v0/feedback. A report whose
// `kind` is exactly "error_report" may go through the error-report journal;
// every other kind is plain feedback, always sent directly.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace tavik::server {

struct FeedbackInput {
    std::string kind;
    std::string message;
    std::string category;
    // "event", "source", "tool_name" and "command" feed the incident
    // signature; the journal keeps "occurrences" here.
    std::map<std::string, nlohmann::json> context;
    std::optional<std::string> incident_id;
    std::optional<bool> notify;

    bool is_error_report() const { return kind == "error_report"; }
    friend bool operator==(const FeedbackInput&, const FeedbackInput&) = default;
};

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::FeedbackInput>
    : tavik::json::Record<tavik::server::FeedbackInput, "FeedbackInput"> {
    using F = tavik::server::FeedbackInput;
    static constexpr auto fields = std::tuple{
        field<"kind">(&F::kind),
        field<"message">(&F::message).with_default(),
        field<"category">(&F::category).with_default(),
        field<"context">(&F::context).with_default(),
        field<"incident_id">(&F::incident_id).with_default().skip_if_absent(),
        field<"notify">(&F::notify).with_default().skip_if_absent(),
    };
};

// Compiled once, in feedback.cpp.
TAVIK_JSON_EXTERN(tavik::server::FeedbackInput);
