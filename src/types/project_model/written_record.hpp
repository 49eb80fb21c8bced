#pragma once
// The codec base of records that are only ever written (into value trees
// that feed hashes and summaries): the fields of a Record, no reader, so a
// stray read does not compile rather than accept an unchecked form.

#include "utils/json/json.hpp"

namespace tavik::types::project_model {

template <class T, json::Name N>
struct WrittenRecord {
    template <class W>
    static bool write(W& w, const T& value) {
        return json::Record<T, N>::write(w, value);
    }
};

}  // namespace tavik::types::project_model
