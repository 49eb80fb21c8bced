#pragma once
// One complete set of captions inside a caption document: its layers of
// cues, and what its source carried that is kept without being edited (the
// format, path and encoding it came from, the ASS style table, script header
// and export-only sections, the WebVTT header, the import warnings).
//
// Warnings live only in the answer of an import: a file stored in a
// document has none. Cue margins are ASS script pixels when the source
// format is ASS and percent of the frame otherwise.
//
//   json::to_text(CaptionFile::create("Notes"));
//   // {"id":"…","name":"Notes","layers":[{…"name":"Layer 1"…}],"source_format":"srt"}

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "caption/diagnostics.hpp"
#include "types/caption/ass_meta.hpp"
#include "types/caption/format.hpp"
#include "types/caption/layer.hpp"
#include "types/caption/style.hpp"
#include "types/caption/vtt_meta.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::caption {

struct CaptionFile {
    utils::Uuid id;
    std::string name;
    std::optional<std::string> language;  // free text, never validated
    std::vector<CaptionLayer> layers;
    CaptionFormat source_format = CaptionFormat::Srt;
    std::optional<std::string> source_path;  // bytes; compared by components
    std::optional<std::string> source_encoding;
    // The ASS style table; while present and not empty, cue style ids are
    // looked up here before the document's pool. Present-but-empty differs
    // from absent.
    std::optional<std::vector<CaptionStyle>> styles;
    std::optional<AssScriptInfo> script_info;
    std::optional<AssAuxSections> ass_aux;
    std::optional<VttHeader> vtt_header;
    std::vector<tavik::caption::CaptionImportWarning> import_warnings;

    // A fresh id, one empty "Layer 1", format SRT, nothing else.
    static CaptionFile create(std::string name);

    // Every field, with `source_path` compared by path components
    // (a/b, a//b and a/b/ are the same file).
    friend bool operator==(const CaptionFile& a, const CaptionFile& b);
};

std::string to_debug_string(const CaptionFile& file);
std::ostream& operator<<(std::ostream& os, const CaptionFile& file);

namespace detail {
inline bool no_import_warnings(const std::vector<tavik::caption::CaptionImportWarning>& list) {
    return list.empty();
}
inline constexpr std::string_view kNonUtf8SourcePath = "path contains invalid UTF-8 characters";
}  // namespace detail

}  // namespace tavik::types::caption

// The array form needs at least `id`, `name`, `language` and `layers`.
// A path that is not UTF-8 cannot be stored: writing refuses it before any
// byte of the file is written.
template <>
struct tavik::json::Codec<tavik::types::caption::CaptionFile>
    : tavik::json::Record<tavik::types::caption::CaptionFile, "CaptionFile"> {
    using F = tavik::types::caption::CaptionFile;
    static constexpr auto fields = std::tuple{
        field<"id">(&F::id),
        field<"name">(&F::name),
        field<"language">(&F::language).skip_if_absent(),
        field<"layers">(&F::layers),
        field<"source_format">(&F::source_format).with_default(),
        field<"source_path">(&F::source_path).with_default().skip_if_absent(),
        field<"source_encoding">(&F::source_encoding).with_default().skip_if_absent(),
        field<"styles">(&F::styles).with_default().skip_if_absent(),
        field<"script_info">(&F::script_info).with_default().skip_if_absent(),
        field<"ass_aux">(&F::ass_aux).with_default().skip_if_absent(),
        field<"vtt_header">(&F::vtt_header).with_default().skip_if_absent(),
        field<"import_warnings">(&F::import_warnings)
            .with_default()
            .skip_if(&tavik::types::caption::detail::no_import_warnings),
    };

    template <class W>
    static bool write(W& w, const F& file) {
        if (file.source_path && !detail::valid_utf8(*file.source_path)) {
            return w.fail(Error(std::string(tavik::types::caption::detail::kNonUtf8SourcePath)));
        }
        return Record::write(w, file);
    }
};

// Compiled once, in file.cpp.
TAVIK_JSON_EXTERN(tavik::types::caption::CaptionFile);
