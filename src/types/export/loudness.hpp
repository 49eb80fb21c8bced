#pragma once
// Delivery loudness: the label a user or the agent enters ("youtube",
// "-23 lufs"), the one table that turns it into a target, and the report a
// normalised export gives of what it measured and delivered.
//
//   MasterLoudnessTarget::from_label(" YouTube ")   // {-14.0, -1.0}
//   MasterLoudnessTarget::from_label("-14.0")       // nothing: labels are not numbers

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::types::export_ {

struct MasterLoudnessTarget {
    double target_lufs = 0;
    double true_peak_ceiling_dbtp = 0;

    // Unicode white space trimmed and A-Z lowered, then matched exactly.
    static std::optional<MasterLoudnessTarget> from_label(std::string_view label);

    friend bool operator==(const MasterLoudnessTarget&, const MasterLoudnessTarget&) = default;
};

struct ExportLoudnessConfig {
    std::optional<std::string> target;  // as entered; absent: not normalised

    // No target, the target of the label, or "unknown loudness target: "
    // with the label as stored.
    std::expected<std::optional<MasterLoudnessTarget>, std::string> resolve() const;

    friend bool operator==(const ExportLoudnessConfig&, const ExportLoudnessConfig&) = default;
};

struct ExportLoudnessReport {
    double target_lufs = 0;
    double true_peak_ceiling_dbtp = 0;
    std::optional<double> program_lufs;
    std::optional<double> program_true_peak_dbtp;
    std::optional<double> gain_db;
    std::optional<double> limiter_ceiling_dbfs;
    std::optional<double> delivered_lufs;
    std::optional<double> delivered_true_peak_dbtp;
    std::optional<std::string> skipped;  // why normalisation was not done
    friend bool operator==(const ExportLoudnessReport&, const ExportLoudnessReport&) = default;
};

}  // namespace tavik::types::export_

template <>
struct tavik::json::Codec<tavik::types::export_::ExportLoudnessConfig>
    : tavik::json::Record<tavik::types::export_::ExportLoudnessConfig, "ExportLoudnessConfig"> {
    using C = tavik::types::export_::ExportLoudnessConfig;
    static constexpr auto fields = std::tuple{
        field<"target">(&C::target).with_default().skip_if_absent(),
    };
};

// Every key is written, absent values as null; an array must hold all nine.
template <>
struct tavik::json::Codec<tavik::types::export_::ExportLoudnessReport>
    : tavik::json::Record<tavik::types::export_::ExportLoudnessReport, "ExportLoudnessReport"> {
    using R = tavik::types::export_::ExportLoudnessReport;
    static constexpr auto fields = std::tuple{
        field<"target_lufs">(&R::target_lufs),
        field<"true_peak_ceiling_dbtp">(&R::true_peak_ceiling_dbtp),
        field<"program_lufs">(&R::program_lufs),
        field<"program_true_peak_dbtp">(&R::program_true_peak_dbtp),
        field<"gain_db">(&R::gain_db),
        field<"limiter_ceiling_dbfs">(&R::limiter_ceiling_dbfs),
        field<"delivered_lufs">(&R::delivered_lufs),
        field<"delivered_true_peak_dbtp">(&R::delivered_true_peak_dbtp),
        field<"skipped">(&R::skipped),
    };
};

// Compiled once, in loudness.cpp.
TAVIK_JSON_EXTERN(tavik::types::export_::ExportLoudnessConfig);
TAVIK_JSON_EXTERN(tavik::types::export_::ExportLoudnessReport);
