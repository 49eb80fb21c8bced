#pragma once
// A document's top-level tracks as an OpenTimelineIO JSON document, and back.
// Clip settings OpenTimelineIO has no place for (grade, audio, effects,
// masks, opacity, blend) travel in the clip's metadata under "taviklang".
//
//   auto out = export_otio(file);          // out->text, out->report.warnings
//   auto in = import_otio(out->text);      // in->file, in->report
//   in.error().to_string();  // "Interchange error: OTIO JSON parse error: … at line 3 column 7"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/document.hpp"
#include "taviklang/language_error.hpp"
#include "taviklang/interchange/report.hpp"

namespace taviklang::interchange {

struct RationalTime;

// A marker of the whole timeline (OpenTimelineIO keeps them on the
// timeline's stack), in the terms of the project's sequence markers.
struct OtioTimelineMarker {
    ast::Time at;
    std::optional<ast::Time> duration;  // absent: a point
    std::string name;
    std::string color;  // "#rrggbb" for the colours OpenTimelineIO names, else as written
    std::optional<std::string> comment;
    friend bool operator==(const OtioTimelineMarker&, const OtioTimelineMarker&) = default;
};

// What a sequence has beyond the document's tracks, by track in document
// order. An entry past the end of a list is absent.
struct OtioExportOptions {
    std::optional<std::string> timeline_name;
    std::optional<double> fps;  // the sequence's rate, over the project block's
    std::vector<std::string> track_kinds;  // "Video", "Audio"; else the first clip's asset decides
    // The transition into the first clip of a track (nothing before it to
    // carry it as a transition out).
    std::vector<std::optional<ast::TransitionNode>> leading_transitions;
    std::vector<OtioTimelineMarker> markers;
};

struct OtioExport {
    std::string text;
    ImportReport report;  // warnings only
};

struct OtioImport {
    ast::TavikFile file;
    ImportReport report;
    // What the document's tracks cannot say, for the sequence made of them.
    std::optional<std::string> timeline_name;
    std::vector<std::string> track_kinds;  // one per track of `file`: "Video", "Audio", …
    std::vector<std::optional<ast::TransitionNode>> leading_transitions;  // one per track
    std::vector<OtioTimelineMarker> markers;  // the timeline's, then each track's
};

// Fails when a time or rate cannot be written (not finite, a timecode rate
// beyond 32 bits); the document is only read.
std::expected<OtioExport, error::TavikError> export_otio(const ast::TavikFile& document);
std::expected<OtioExport, error::TavikError> export_otio(const ast::TavikFile& document,
                                                         const OtioExportOptions& options);

// Fails on text that is not a document of the subset, and on a time no
// `Duration` can hold.
std::expected<OtioImport, error::TavikError> import_otio(std::string_view text);

// value ÷ rate as an exact fraction, rounded once (to the nearest time a
// `Duration` holds), with the timecode notation of the whole frame count at
// the rate rounded for the split; 0 when the rate is not positive, no
// notation when it rounds to 0.
std::expected<ast::Duration, error::TavikError> rational_to_duration(const RationalTime& time);

}  // namespace taviklang::interchange
