#pragma once
// The text a frame cache key hashes: a fixed binary prefix, then the frame
// descriptor's canonical compact JSON with "content_hash" written as 0, the
// same bytes json::to_text(FrameDescriptorKeyForm{d}) gives, but for numbers,
// which take the hashing spelling: "1e16", "1e-7", null when not finite. Keys are taken
// for every frame shown, so the text goes through a writer made for this one
// job: one large block per thread, no escaping state for names the codecs
// already know to be plain, integers and ids formatted in place, and the
// text of layers that seldom change (titles, mattes, adjustments, nested
// sequences) kept per thread and reused while the layer is equal. The block reaches
// the sink whole (one BLAKE3 update for a descriptor of up to 64 KiB, so its
// whole 1 KiB chunks hash in parallel); a larger text flushes block by block
// and is never held whole.
//
//   write_descriptor_key_text(sink, prefix, descriptor);   // sink sees prefix + JSON

#include <string_view>

#include "utils/json/byte_sink.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::preview::descriptor {
struct FrameDescriptor;
}

namespace tavik::mlt_engine {

// Fails where the descriptor cannot be written as JSON (text that is not
// UTF-8, a time with a zero denominator); the sink
// then holds a prefix of the text and a hash fed so must be dropped.
json::Result<void> write_descriptor_key_text(json::ByteSink& sink, std::string_view prefix,
                                             const preview::descriptor::FrameDescriptor& descriptor);

}  // namespace tavik::mlt_engine
