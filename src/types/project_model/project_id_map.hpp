#pragma once
// Project ids keyed by another UUID, as the export queue remembers which
// project each queued entry came from.

#include <map>
#include <string_view>

#include "types/project_model/ids.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::project_model {

// Ordered by key, so the written text is the same for the same map.
using ProjectIdMap = std::map<utils::Uuid, ProjectId>;

}  // namespace tavik::types::project_model

// A JSON object whose member names and values are both UUID texts. A name
// that is not a UUID fails like a value would; a repeated name keeps the
// later value.
template <>
struct tavik::json::Codec<tavik::types::project_model::ProjectIdMap> {
    using M = tavik::types::project_model::ProjectIdMap;
    template <class R>
    static bool read(R& r, M& out) {
        out.clear();
        return r.read_map("a map", [&](auto& map) {
            std::string_view name;
            for (;;) {
                const int s = map.next(name);
                if (s < 0) return false;
                if (s == 0) return true;
                const auto key = utils::Uuid::parse(name);
                if (!key) {
                    return r.fail(Error("UUID parsing failed: " + detail::uuid_parse_error(name)));
                }
                types::project_model::ProjectId value;
                if (!map.value() || !Codec<types::project_model::ProjectId>::read(r, value)) {
                    return false;
                }
                out.insert_or_assign(*key, value);
            }
        });
    }
    template <class W>
    static bool write(W& w, const M& m) {
        w.begin_object();
        for (const auto& [key, value] : m) {
            if (!w.key(key.to_string()) ||
                !Codec<types::project_model::ProjectId>::write(w, value)) {
                return false;
            }
        }
        w.end_object();
        return true;
    }
};
