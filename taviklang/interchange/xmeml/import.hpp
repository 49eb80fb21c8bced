#pragma once
// Final Cut Pro 7 XML (XMEML) to timeline-language documents: every
// top-level sequence becomes one document with its own assets, its video
// tracks, then its audio tracks, and the sequence markers on the first
// track. What cannot be carried is named in the one report of the whole
// file. A colour generator becomes a colour matte clip; every other
// generator, and every element of a track that is not read, is reported.
//
// The text is outside input. No entity beyond the predefined ones and
// character references is expanded, no external resource is read, and a
// text over `kMaxXmemlBytes` is refused before parsing.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/ast/document.hpp"
#include "taviklang/language_error.hpp"
#include "taviklang/interchange/report.hpp"
#include "taviklang/interchange/xmeml/track_kind.hpp"

namespace taviklang::interchange::xmeml {

inline constexpr std::size_t kMaxXmemlBytes = std::size_t{64} << 20;

struct XmemlSequence {
    std::string name;
    ast::TavikFile file;
    // One per track of `file.tracks`, in order: the section it came from.
    std::vector<XmemlTrackKind> track_kinds;
};

struct XmemlImport {
    std::vector<XmemlSequence> sequences;
    ImportReport report;
};

// Fails (an interchange error) only when the text does not parse, its root
// is not `xmeml`, or it holds no sequence outside clip items and sequences.
std::expected<XmemlImport, error::TavikError> import_xmeml(std::string_view text);

// "file://localhost/a%20b.mov" → "/a b.mov": the scheme and host taken off,
// %XX decoded (a malformed escape kept as it stands, "+" kept), invalid
// UTF-8 replaced by U+FFFD.
std::string pathurl_to_path(std::string_view url);

}  // namespace taviklang::interchange::xmeml
