#pragma once
// A particle effect of a scene ("effects"): an object with an "id" and an
// optional "source", the element it follows; the rest is kept as given.

#include "previz_effects/scene_object.hpp"

namespace tavik::previz_effects {

struct Effect : SceneObject {};

// Reads and writes an element kept as a checked JSON object.
template <class T, json::Name N, bool WithSource>
struct SceneObjectCodec {
    template <class R>
    static bool read(R& r, T& out) {
        if (!json::Codec<nlohmann::json>::read(r, out.value)) return false;
        std::string fault = scene_object_fault(out.value, N.view(), WithSource);
        if (!fault.empty()) return r.fail(json::Error(std::move(fault)));
        return true;
    }
    template <class W>
    static bool write(W& w, const T& v) {
        return json::detail::write_tree(w, v.value);
    }
};

}  // namespace tavik::previz_effects

template <>
struct tavik::json::Codec<tavik::previz_effects::Effect>
    : tavik::previz_effects::SceneObjectCodec<tavik::previz_effects::Effect, "Effect", true> {};
