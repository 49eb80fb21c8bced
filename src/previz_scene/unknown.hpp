#pragma once
// Keys of a scene document that no record knows, set aside while the scene
// is read and put back when it is written, so that a newer version's keys
// survive a rewrite by this one. A kept key is found again by its path:
// object keys, array elements by their "id" when they have one (so a key
// follows its element through a reorder and is dropped with it), else by
// position.

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "previz_scene/scene.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::previz_scene {

inline constexpr std::size_t kMaxKeptKeys = 10'000;

struct UnknownStep {
    enum class Kind { Key, Id, Index };
    Kind kind = Kind::Key;
    std::string text;       // the key, or the element's id
    std::size_t index = 0;  // the element's position
    friend bool operator==(const UnknownStep&, const UnknownStep&) = default;
};

struct Unknown {
    std::vector<UnknownStep> path;  // to the object that held the key
    std::string key;
    nlohmann::json value;
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

namespace unknown {

// The scene of `document` with the keys its records refused set aside, in
// the order met; at most 10,000 (the 10,001st is refused). A failure for any
// other reason is the reader's error, without its path.
json::Result<std::pair<Scene, std::vector<Unknown>>> deserialize_keeping(const nlohmann::json& document);

// Puts each kept key back into `written` where its path still leads to an
// object that lacks it; a key whose object is gone is dropped.
void restore(nlohmann::json& written, const std::vector<Unknown>& kept);

}  // namespace unknown

}  // namespace tavik::previz_scene
