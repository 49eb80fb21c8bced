#pragma once
// One named set of captions kept with a sequence: caption files, the one
// that is shown, and a pool of styles all its files share.
//
// `document_version` counts the edits applied inside the document. It lives
// in memory only (never written, 0 again after a round trip) but takes part
// in equality, so a sequence whose document was edited no longer equals its
// earlier copy.
//
//   CaptionDocument d = CaptionDocument::create("Captions");
//   d.active_file();   // the file "Captions" with one empty layer

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "types/caption/file.hpp"
#include "types/caption/style.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::caption {

struct CaptionDocument {
    utils::Uuid id;
    std::string name;
    std::vector<CaptionFile> files;
    // Not checked on reading: naming no file means nothing is shown.
    std::optional<utils::Uuid> active_file_id;
    std::vector<CaptionStyle> styles;
    std::uint64_t document_version = 0;

    // A complete document: one file "Captions" with one empty layer, made
    // active, and one style "Default" (Arial 56 bold on an opaque
    // rounded box, "#CC141414").
    static CaptionDocument create(std::string name);

    // The first file whose id is `active_file_id`, or none.
    [[nodiscard]] const CaptionFile* active_file() const;

    friend bool operator==(const CaptionDocument&, const CaptionDocument&) = default;
};

// The style a new document starts with.
CaptionStyle document_default_style();

// Documents by sequence id, as the project's metadata sidecar keeps them.
// Any text is taken as a key; a repeated key keeps the later list.
using SequenceCaptions = std::map<std::string, std::vector<CaptionDocument>>;

std::string to_debug_string(const CaptionDocument& document);
std::ostream& operator<<(std::ostream& os, const CaptionDocument& document);

}  // namespace tavik::types::caption

// `document_version` is read (a non-negative integer, 0 when missing) but
// never written.
template <>
struct tavik::json::Codec<tavik::types::caption::CaptionDocument>
    : tavik::json::Record<tavik::types::caption::CaptionDocument, "CaptionDocument"> {
    using D = tavik::types::caption::CaptionDocument;
    static constexpr auto fields = std::tuple{
        field<"id">(&D::id),
        field<"name">(&D::name),
        field<"files">(&D::files),
        field<"active_file_id">(&D::active_file_id).with_default().skip_if_absent(),
        field<"styles">(&D::styles).with_default(),
        field<"document_version">(&D::document_version)
            .with_default()
            .skip_if([](const std::uint64_t&) { return true; }),
    };
};

// Compiled once, in document.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionDocument);
