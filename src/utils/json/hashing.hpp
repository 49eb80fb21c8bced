#pragma once
// The hashing form of a record: its compact text fed into BLAKE3 while it is
// written, so a content key costs no text buffer.
//
//   utils::Blake3 h;
//   if (!json::hash_text(h, keyframes)) …;   // the hash must then be dropped
//   h.finish() == utils::blake3(*json::to_text(keyframes))

#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace tavik::json {

class Blake3Sink final : public ByteSink {
public:
    explicit Blake3Sink(utils::Blake3& hasher) : hasher_(hasher) {}
    void write(std::string_view bytes) override { hasher_.update(bytes); }

private:
    utils::Blake3& hasher_;
};

// Feeds exactly the bytes of to_text(value) to `hasher`. Fails where
// to_text fails (a NaN or infinite number, text that is not UTF-8), after
// which the hasher holds a prefix and must not be used.
template <class T>
Result<void> hash_text(utils::Blake3& hasher, const T& value) {
    Blake3Sink sink(hasher);
    return write_text(sink, value);
}

}  // namespace tavik::json
