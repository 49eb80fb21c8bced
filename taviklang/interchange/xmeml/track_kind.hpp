#pragma once
// Whether a track of an XMEML sequence sits in its `<video>` or its `<audio>`
// section. The syntax tree has no word for a track's kind, so the importer
// hands it beside the tree and the exporter takes it from its caller; a
// track named "Dialogue" is an audio track because the file says so.

#include <cstdint>

namespace taviklang::interchange::xmeml {

enum class XmemlTrackKind : std::uint8_t { Video, Audio };

}  // namespace taviklang::interchange::xmeml
