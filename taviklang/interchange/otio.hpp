#pragma once
// A document's top-level tracks as an OpenTimelineIO JSON document, and back.
// Clip settings OpenTimelineIO has no place for (grade, audio, effects,
// masks, opacity, blend) travel in the clip's metadata under "taviklang".
//
//   auto out = export_otio(file);          // out->text, out->report.warnings
//   auto in = import_otio(out->text);      // in->file, in->report
//   in.error().to_string();  // "Interchange error: OTIO JSON parse error: … at line 3 column 7"

#include <expected>
#include <string>
#include <string_view>

#include "taviklang/ast/document.hpp"
#include "taviklang/error.hpp"
#include "taviklang/interchange/report.hpp"

namespace taviklang::interchange {

struct RationalTime;

struct OtioExport {
    std::string text;
    ImportReport report;  // warnings only
};

struct OtioImport {
    ast::TavikFile file;
    ImportReport report;
};

// Fails when a time or rate cannot be written (not finite, a timecode rate
// beyond 32 bits); the document is only read.
std::expected<OtioExport, error::TavikError> export_otio(const ast::TavikFile& document);

// Fails on text that is not a document of the subset, and on a time no
// `Duration` can hold.
std::expected<OtioImport, error::TavikError> import_otio(std::string_view text);

// The time as a timecode at its own rate (whole frames, the rate rounded
// for the split) and seconds on the 1/300300 grid; 0 when the rate is not
// positive, plain seconds when it rounds to 0.
std::expected<ast::Duration, error::TavikError> rational_to_duration(const RationalTime& time);

}  // namespace taviklang::interchange
