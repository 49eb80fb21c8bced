#pragma once
// Caption file bytes to text: a byte-order mark decides first, valid UTF-8
// second, a statistical guess last. Decoders stop at the first malformed
// sequence; nothing is ever replaced.
//
//   auto d = decode_srt_bytes("caf\xE9");   // d->encoding == "windows-1252"
//                                            //   (or whatever the guess is)

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::caption {

struct DecodedText {
    std::string text;      // UTF-8, without the deciding byte-order mark
    std::string encoding;  // the WHATWG name: "UTF-8", "UTF-16LE", "Shift_JIS", …
};

// Fails with CaptionImport kind "encoding".
std::expected<DecodedText, TavikError> decode_srt_bytes(std::string_view bytes);

// Decodes `bytes` with the WHATWG decoder of `encoding` (a standard name),
// no byte-order-mark handling; none on a malformed sequence or an encoding
// it does not know.
std::optional<std::string> decode_as(std::string_view encoding, std::string_view bytes);

// The WHATWG name of the encoding a detector label names ("SHIFT_JIS",
// "ISO-8859-1", "TIS-620" …), matched without letter case; windows-1252
// for labels the standard does not know, as browsers fall back.
std::string_view whatwg_name_of_label(std::string_view label);

}  // namespace tavik::caption
