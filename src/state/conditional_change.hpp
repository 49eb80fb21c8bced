#pragma once
// ConditionalChange: how one JSON document became another, as a
// compare-and-set change that can be replayed onto a third document that
// other editors changed meanwhile. Objects change key by key; arrays of
// records with distinct string ids ("record lists": tracks, clips,
// sequences) change record by record together with their order; everything
// else is replaced whole, each replaced value carrying the value it expects.
//
//   auto change = ConditionalChange::between_slots(before, after);
//   auto slot = change.inverse().apply_slot(current);  // the conflict text on a clash
//
// Comparisons use `json_equal`, which, unlike nlohmann's `==`, tells the
// integer 1 from the float 1.0.

#include <algorithm>
#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::state {

inline constexpr std::string_view kConditionalConflict = "This edit conflicts with changes from another editor";

// JSON equality for compare-and-set: numbers are equal only within one kind
// (integer or floating point) and by value; objects whatever their key order.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// What one place of a document holds: nothing, or a value (null included).
struct Slot {
    std::optional<nlohmann::json> value;  // none: Missing

    static Slot missing() { return {}; }
    static Slot of(nlohmann::json v) { return Slot{std::move(v)}; }
    bool is_missing() const { return !value.has_value(); }
    friend bool operator==(const Slot& a, const Slot& b);
};

class ConditionalChange {
public:
    struct Same {};
    struct Replace {
        Slot before;
        Slot after;
    };
    struct Object {
        std::map<std::string, ConditionalChange> fields;  // changed keys only
    };
    struct Entities {
        std::map<std::string, ConditionalChange> changes;  // changed records only
        std::vector<std::string> before_order;
        std::vector<std::string> after_order;
    };
    using Variant = std::variant<Same, Replace, Object, Entities>;

    ConditionalChange() = default;
    // From any kind: `CC c = CC::Same{};`.
    template <class T>
        requires std::is_constructible_v<Variant, T&&>
    ConditionalChange(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

    // The change that turns `before` into `after` (absent: Missing).
    static ConditionalChange between_slots(const std::optional<nlohmann::json>& before,
                                           const std::optional<nlohmann::json>& after);
    static ConditionalChange between(const nlohmann::json& before, const nlohmann::json& after);
    // Compare-and-set onto `current`: the new slot, or the conflict text.
    std::expected<Slot, std::string> apply_slot(const std::optional<nlohmann::json>& current) const;
    ConditionalChange inverse() const;

    bool is_same() const { return std::holds_alternative<Same>(value); }
    friend bool operator==(const ConditionalChange& a, const ConditionalChange& b);

    Variant value;
};

namespace conditional {
// The records of a record list by id; none for any other array.
std::optional<std::map<std::string, const nlohmann::json*>> entities(const nlohmann::json& array);
// The string ids of the elements that have one, in order.
std::vector<std::string> order(const nlohmann::json& array);
// A Value slot holding the whole array.
Slot before_slot(const nlohmann::json& array);
}  // namespace conditional

}  // namespace tavik::state

// {"kind": "Replace", "before": {...}, "after": {...}} and alike; a slot is
// {"presence": "Missing"} or {"presence": "Value", "value": ...}. Written
// through a value tree, so keys come out in ascending order; read in any.
namespace tavik::state {
json::Result<Slot> read_slot(const nlohmann::json& value);
nlohmann::json write_slot(const Slot& slot);
json::Result<ConditionalChange> read_conditional_change(const nlohmann::json& value);
nlohmann::json write_conditional_change(const ConditionalChange& change);
}  // namespace tavik::state

namespace tavik::state::detail {

// Reads one JSON object into a value tree, refusing a second occurrence of
// any of `once` (a value tree keeps only the last, so the typed records read
// their members this way).
template <class R, std::size_t N>
bool read_object_once(R& r, std::string_view expecting, const std::array<std::string_view, N>& once,
                      nlohmann::json& out) {
    out = nlohmann::json::object();
    return r.read_map(expecting, [&](auto& map) {
        std::string_view key;
        for (;;) {
            const int k = map.next(key);
            if (k < 0) return false;
            if (k == 0) return true;
            std::string name(key);
            if (out.contains(name) && std::find(once.begin(), once.end(), name) != once.end()) {
                return r.fail(json::Error::duplicate_field(name));
            }
            nlohmann::json value;
            if (!map.value() || !json::Codec<nlohmann::json>::read(r, value)) return false;
            out[name] = std::move(value);
        }
    });
}

}  // namespace tavik::state::detail

template <>
struct tavik::json::Codec<tavik::state::Slot> {
    template <class R>
    static bool read(R& r, tavik::state::Slot& out) {
        nlohmann::json tree;
        static constexpr std::array<std::string_view, 2> once = {"presence", "value"};
        if (!tavik::state::detail::read_object_once(r, "internally tagged enum Slot", once, tree)) return false;
        auto slot = tavik::state::read_slot(tree);
        if (!slot) return r.fail(std::move(slot.error()));
        out = std::move(*slot);
        return true;
    }
    template <class W>
    static bool write(W& w, const tavik::state::Slot& v) {
        return detail::write_tree(w, tavik::state::write_slot(v));
    }
};
template <>
struct tavik::json::Codec<tavik::state::ConditionalChange> {
    template <class R>
    static bool read(R& r, tavik::state::ConditionalChange& out) {
        nlohmann::json tree;
        static constexpr std::array<std::string_view, 7> once = {"kind",  "before",       "after",      "fields",
                                                                  "changes", "before_order", "after_order"};
        if (!tavik::state::detail::read_object_once(r, "internally tagged enum ConditionalChange", once, tree)) {
            return false;
        }
        auto change = tavik::state::read_conditional_change(tree);
        if (!change) return r.fail(std::move(change.error()));
        out = std::move(*change);
        return true;
    }
    template <class W>
    static bool write(W& w, const tavik::state::ConditionalChange& v) {
        return detail::write_tree(w, tavik::state::write_conditional_change(v));
    }
};
