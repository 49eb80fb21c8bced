#pragma once
// Final Cut Pro 7 XML (XMEML version 4) from a timeline-language document,
// written for Premiere. The document's top-level tracks are the sequence;
// every clip time becomes a whole frame (counted exactly, at 1000/1001 of
// the timebase for an NTSC rate), each video clip whose sound no audio track
// carries gets a linked audio partner, a colour matte becomes a colour
// generator, clips are named after their source, and whatever the format
// cannot carry is named in the report.
//
//   auto out = export_xmeml(file, "Edit");   // out->xml, out->report
//
// The text is appended to one buffer as it is produced; no element tree is
// built.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/document.hpp"
#include "taviklang/language_error.hpp"
#include "taviklang/interchange/report.hpp"
#include "taviklang/interchange/xmeml/track_kind.hpp"

namespace taviklang::interchange::xmeml {

struct XmemlExport {
    std::string xml;
    ImportReport report;
};

struct XmemlExportOptions {
    // The kind of each top-level track, in order, as the caller's project
    // knows it: an audio track is written to `<audio>` even when empty or
    // when its clips play video files. A track past the end of the list is
    // an audio track when its first clip's asset is audio.
    std::vector<XmemlTrackKind> track_kinds;
};

// Never fails today; the error side is kept for the callers' sake.
std::expected<XmemlExport, error::TavikError> export_xmeml(const ast::TavikFile& file,
                                                           std::string_view sequence_name);
std::expected<XmemlExport, error::TavikError> export_xmeml(const ast::TavikFile& file,
                                                           std::string_view sequence_name,
                                                           const XmemlExportOptions& options);

// Element text: & < > " ' as entity references. C0 control characters other
// than tab, LF and CR are left out, since XML 1.0 allows them in no form and
// one of them would make the whole file unreadable.
std::string xml_escape(std::string_view text);

// "file://localhost" and the path's UTF-8 bytes, every byte but A-Z a-z 0-9
// - . / _ ~ as %XX; a path without a leading slash gets one.
std::string path_to_pathurl(std::string_view path);

// Timebase and NTSC flag of a frame rate: 29.97 is 30 NTSC, 25 is 25.
struct XmemlRate {
    std::uint32_t timebase = 0;
    bool ntsc = false;
};
XmemlRate rate_from_fps(double fps);

}  // namespace taviklang::interchange::xmeml
