#pragma once
// The number of a committed revision within its document, counted from 0.
// Operations are read back ordered by it, then by their place in the
// revision.

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::types::project_model {

struct RevisionNumber {
    std::uint64_t value = 0;

    friend auto operator<=>(const RevisionNumber&, const RevisionNumber&) = default;
};

// "RevisionNumber(3)", as messages that name a revision show it.
std::string debug_string(RevisionNumber number);
std::ostream& operator<<(std::ostream& os, RevisionNumber number);

}  // namespace tavik::types::project_model

// A JSON unsigned integer.
template <>
struct tavik::json::Codec<tavik::types::project_model::RevisionNumber> {
    using N = tavik::types::project_model::RevisionNumber;
    template <class R>
    static bool read(R& r, N& out) {
        return r.read_integer(out.value);
    }
    template <class W>
    static bool write(W& w, N number) {
        return w.u64(number.value);
    }
};
