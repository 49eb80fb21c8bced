#pragma once
// The reading of untagged choices (json::Untagged), for the one unit that
// compiles such a codec: the value is taken whole as a tree, then each form
// is tried on that tree, so a failed form leaves nothing read behind.

#include <string>

#include "utils/json/value.hpp"

namespace tavik::json {

template <class T, Name N>
template <class R>
bool Untagged<T, N>::read_here(R& r, T& out) {
    nlohmann::json whole;
    if (!Codec<nlohmann::json>::read(r, whole)) return false;
    for (std::size_t i = 0; i != Codec<T>::form_count; ++i) {
        T candidate{};
        if (Codec<T>::read_form(i, whole, candidate)) {
            out = std::move(candidate);
            return true;
        }
    }
    static const std::string message =
        "data did not match any variant of untagged enum " + std::string(N.view());
    return r.fail(Error(message));
}

}  // namespace tavik::json
