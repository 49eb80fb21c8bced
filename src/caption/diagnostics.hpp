#pragma once
// The non-fatal findings of a caption reader (and of the ASS export check):
// what it repaired or skipped, in the order it met them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::caption {

enum class WarningKind : std::uint8_t {
    UnknownStyleRef,
    InvalidColor,
    InvalidNumber,
    InvalidAlignment,
    MissingSequenceNumber,
    NonStandardTimecode,
    NegativeOrInvertedDuration,
    EmptyCueText,
    EncodingFallback,
    UnknownAssSection,
    NonAsciiFontName,
    // Kept so stored and sent data carrying them still reads; nothing raises them.
    DroppedHeaderBlock,
    DuplicateCueId,
    InvalidRegionRef,
};

struct CaptionImportWarning {
    std::optional<std::uint32_t> line;  // 1-based; absent for whole-file findings
    WarningKind kind = WarningKind::UnknownStyleRef;
    std::string detail;
    friend bool operator==(const CaptionImportWarning&, const CaptionImportWarning&) = default;
};

// One read's warnings. Equal findings stay separate: nothing is merged,
// sorted or capped.
class WarningCollector {
public:
    void push(std::optional<std::uint32_t> line, WarningKind kind, std::string detail) {
        warnings_.push_back({line, kind, std::move(detail)});
    }
    [[nodiscard]] std::vector<CaptionImportWarning> into_warnings() && {
        return std::move(warnings_);
    }

private:
    std::vector<CaptionImportWarning> warnings_;
};

}  // namespace tavik::caption

template <>
struct tavik::json::Codec<tavik::caption::WarningKind>
    : tavik::json::Enum<tavik::caption::WarningKind, "WarningKind"> {
    using K = tavik::caption::WarningKind;
    static constexpr auto variants = names<K>({
        {K::UnknownStyleRef, "unknown_style_ref"},
        {K::InvalidColor, "invalid_color"},
        {K::InvalidNumber, "invalid_number"},
        {K::InvalidAlignment, "invalid_alignment"},
        {K::MissingSequenceNumber, "missing_sequence_number"},
        {K::NonStandardTimecode, "non_standard_timecode"},
        {K::NegativeOrInvertedDuration, "negative_or_inverted_duration"},
        {K::EmptyCueText, "empty_cue_text"},
        {K::EncodingFallback, "encoding_fallback"},
        {K::UnknownAssSection, "unknown_ass_section"},
        {K::NonAsciiFontName, "non_ascii_font_name"},
        {K::DroppedHeaderBlock, "dropped_header_block"},
        {K::DuplicateCueId, "duplicate_cue_id"},
        {K::InvalidRegionRef, "invalid_region_ref"},
    });
};

template <>
struct tavik::json::Codec<tavik::caption::CaptionImportWarning>
    : tavik::json::Record<tavik::caption::CaptionImportWarning, "CaptionImportWarning"> {
    using W = tavik::caption::CaptionImportWarning;
    static constexpr auto fields = std::tuple{
        field<"line">(&W::line).skip_if_absent(),
        field<"kind">(&W::kind),
        field<"detail">(&W::detail),
    };
};

// Compiled once, in diagnostics.cpp.
TAVIK_JSON_EXTERN(tavik::caption::CaptionImportWarning);
