#pragma once
// What the product server publishes for subscription turns: the runtime
// configuration and the model routes of its catalogue. The subscription
// runtime reads their keys; they travel here as the server wrote them.

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::subscription_runtime {

struct ServerConfiguration {
    nlohmann::json value = nlohmann::json::object();
    friend bool operator==(const ServerConfiguration&, const ServerConfiguration&) = default;
};

// One model route: a JSON object.
struct ServerModel {
    nlohmann::json value = nlohmann::json::object();
    friend bool operator==(const ServerModel&, const ServerModel&) = default;
};

}  // namespace tavik::subscription_runtime

namespace tavik::json {

// Kept whole; a route must be an object.
template <>
struct Codec<subscription_runtime::ServerModel> {
    template <class R>
    static bool read(R& r, subscription_runtime::ServerModel& out) {
        if (!Codec<nlohmann::json>::read(r, out.value)) return false;
        if (!out.value.is_object()) return r.fail(Error::invalid_type(out.value.type_name(), "struct ServerModel"));
        return true;
    }
    template <class W>
    static bool write(W& w, const subscription_runtime::ServerModel& v) {
        return Codec<nlohmann::json>::write(w, v.value);
    }
};

template <>
struct Codec<subscription_runtime::ServerConfiguration> {
    template <class R>
    static bool read(R& r, subscription_runtime::ServerConfiguration& out) {
        return Codec<nlohmann::json>::read(r, out.value);
    }
    template <class W>
    static bool write(W& w, const subscription_runtime::ServerConfiguration& v) {
        return Codec<nlohmann::json>::write(w, v.value);
    }
};

}  // namespace tavik::json
