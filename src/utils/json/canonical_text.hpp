#pragma once
// The canonical hashing text of a record written straight from the record:
// to_canonical_text(x) gives the bytes to_canonical_json(x) gives, without
// building and freeing the value tree between (detail/sorted_text_writer.hpp).
//
//   json::Result<std::string> text = json::to_canonical_text(sequences);

#include <string>

#include "utils/json/detail/sorted_text_writer.hpp"
#include "utils/json/json.hpp"

namespace tavik::json {

// `expected_size`, when known, saves regrowing the text.
template <class T>
Result<std::string> to_canonical_text(const T& value, std::size_t expected_size = 0) {
    detail::SortedTextWriter w(expected_size);
    if (!Codec<T>::write(w, value)) return std::unexpected(w.take_error());
    return w.take();
}

}  // namespace tavik::json
