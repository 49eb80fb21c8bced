#pragma once
// The typed JSON layer: every persisted or sent record is read and written
// through a codec declared once, next to the record.
//
//   struct Marker {
//       utils::Uuid id;
//       double time_secs = 0;
//       std::optional<std::string> comment;
//       MarkerColor color = MarkerColor::Red;
//   };
//   template <>
//   struct tavik::json::Codec<Marker> : tavik::json::Record<Marker, "Marker"> {
//       static constexpr auto fields = std::tuple{
//           field<"id">(&Marker::id),                          // required
//           field<"time_secs">(&Marker::time_secs),
//           field<"comment">(&Marker::comment).skip_if_absent(),  // optional: null or missing reads
//                                                               // as absent; written only when set
//           field<"color", alias<"colour">>(&Marker::color).with_default(),  // missing: keeps Red
//       };
//   };
//   template <>
//   struct tavik::json::Codec<MarkerColor> : tavik::json::Enum<MarkerColor, "MarkerColor"> {
//       static constexpr auto variants = names<MarkerColor>({{MarkerColor::Red, "red"},
//                                                            {MarkerColor::Green, "green"}});
//   };
//
//   json::Result<Marker> m = json::from_text<Marker>(text);  // m.error().to_string():
//                                                           // "missing field `id` at line 1 column 2"
//   json::Result<std::string> compact = json::to_text(*m);   // keys in declaration order
//   json::Result<std::string> pretty = json::to_pretty_text(*m);
//
// Value trees (IPC arguments, edit commands, canonical hashing text) are in
// "utils/json/value.hpp". Internally tagged enumerations over std::variant:
//
//   using ClipItem = std::variant<MediaClip, ColorMatteClip>;
//   template <>
//   struct tavik::json::Codec<ClipItem> : tavik::json::TaggedEnum<ClipItem, "ClipItem", "type"> {
//       static constexpr auto tags = std::array<std::string_view, 2>{"media", "colormatte"};
//       static constexpr auto aliases = std::array{TagAlias{"color_matte", 1}};  // optional
//   };
//
// Each alternative's codec is a Record; the tag is written first and read
// wherever it stands. A variant written for an enumeration kind names itself
// "variant Enum::Kind": Record<AddMarker, "variant EditCommand::AddMarker">.
//
// Text can also stream into a ByteSink (a hasher) without being held:
// json::write_text(sink, value); "utils/json/hashing.hpp" feeds BLAKE3.
//
// Reading stops at the first failure; nothing partly read is returned.
// Writing fails, rather than writing null, on a NaN or infinite number (unless
// the caller asks for null: TextForm) and on a string that is not UTF-8.

#include <array>
#include <chrono>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "utils/json/byte_sink.hpp"
#include "utils/json/detail/names.hpp"
#include "utils/json/detail/text_reader.hpp"
#include "utils/json/detail/text_writer.hpp"
#include "utils/json/json_error.hpp"
#include "utils/uuid.hpp"

namespace tavik::json {

namespace detail {
// Readers and writers of value trees ("utils/json/value.hpp").
class ValueReader;
class ValueWriter;
}  // namespace detail

// Specialise for every type that is read or written. Each codec has
//   template <class R> static bool read(R& reader, T& out);   // out starts default-built
//   template <class W> static bool write(W& writer, const T& value);
// and reports failure by returning false after reader.fail(Error) /
// writer.fail(Error) (or a failing nested call).
template <class T>
struct Codec;

// ---- fields ---------------------------------------------------------------

// An older key accepted on reading: field<"color", alias<"colour">>(…).
template <Name N>
struct Alias {
    static constexpr std::string_view name = N.view();
};
template <Name N>
inline constexpr Alias<N> alias{};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class C, class M, Name Key, auto... Aliases>
struct Field {
    using Owner = C;
    using Member = M;

    M C::*member;
    // When the key is missing (or an array form ends before the field): keep
    // the record's own initial value, or take make_default() when given.
    bool has_default = false;
    M (*make_default)() = nullptr;
    // Leave the key out on writing when the optional is empty (else null).
    bool omit_absent = false;
    // Leave the key out on writing when this holds (e.g. an empty list).
    bool (*omit_if)(const M&) = nullptr;

    static constexpr std::string_view key = Key.view();
    static constexpr std::array<std::string_view, sizeof...(Aliases)> aliases{
        std::remove_cvref_t<decltype(Aliases)>::name...};
    // The key as written, quotes and colon included.
    using QuotedKey = detail::QuotedName<Key>;

    constexpr Field with_default() const {
        Field f = *this;
        f.has_default = true;
        return f;
    }
    constexpr Field with_default(M (*make)()) const {
        Field f = *this;
        f.has_default = true;
        f.make_default = make;
        return f;
    }
    constexpr Field skip_if_absent() const
        requires is_optional<M>::value
    {
        Field f = *this;
        f.omit_absent = true;
        return f;
    }
    constexpr Field skip_if(bool (*predicate)(const M&)) const {
        Field f = *this;
        f.omit_if = predicate;
        return f;
    }
};

template <Name Key, auto... Aliases, class C, class M>
constexpr Field<C, M, Key, Aliases...> field(M C::*member) {
    return {member};
}

// Whether unknown keys are skipped (the default) or refused.
enum class Unknown { skip, refuse };
inline constexpr Unknown strict = Unknown::refuse;

namespace detail {

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(Codec<T>::fields)>;

template <class T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<FieldsOf<T>>;

template <class T>
struct RecordTables {
    static constexpr auto& fields = Codec<T>::fields;
    static constexpr std::size_t count = kFieldCount<T>;

    static constexpr std::size_t total = [] {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (std::size_t{0} + ... + (1 + std::get<I>(fields).aliases.size()));
        }(std::make_index_sequence<count>{});
    }();

    // Current keys then aliases, each with its field index; the expected
    // list of a strict record's refusal has them in the same order.
    static constexpr auto entries = [] {
        std::array<NameEntry, total> out{};
        std::size_t k = 0;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    const auto& f = std::get<I>(fields);
                    out[k++] = NameEntry{f.key, I};
                    for (std::string_view a : f.aliases) out[k++] = NameEntry{a, I};
                }(),
                ...);
        }(std::make_index_sequence<count>{});
        return out;
    }();
    static constexpr auto keys = [] {
        std::array<std::string_view, count> out{};
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((out[I] = std::get<I>(fields).key), ...);
        }(std::make_index_sequence<count>{});
        return out;
    }();
    static constexpr auto all_names = [] {
        std::array<std::string_view, total> out{};
        for (std::size_t i = 0; i < total; ++i) out[i] = entries[i].name;
        return out;
    }();
    static constexpr NameTable table{entries, all_names, count};

    template <std::size_t I>
    using MemberOf = typename std::remove_cvref_t<decltype(std::get<I>(fields))>::Member;

    template <class R, std::size_t I>
    static bool read_one(R& r, T& out) {
        return Codec<MemberOf<I>>::read(r, out.*(std::get<I>(fields).member));
    }
    // Reads field i, calling its codec directly so that it can be inlined.
    template <class R>
    static bool read_field(std::size_t i, R& r, T& out) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            bool ok = false;
            (void)((i == I && (ok = read_one<R, I>(r, out), true)) || ...);
            return ok;
        }(std::make_index_sequence<count>{});
    }

    // Records are mostly written in declaration order, so the reader first
    // looks for the key of the field after the last one found (`next`)
    // right in the text: the length of that key with its quotes when the
    // text starts with it, else 0.
    template <std::size_t I>
    static std::size_t at_key(const char* text, std::size_t available) {
        using Quoted = typename std::remove_cvref_t<decltype(std::get<I>(fields))>::QuotedKey;
        if constexpr (Quoted::plain) {
            constexpr std::size_t n = Quoted::key_text.size() - 1;  // without the colon
            if (available >= n && std::memcmp(text, Quoted::chars.data(), n) == 0) return n;
        }
        return 0;
    }
    static std::size_t at_expected(std::size_t next, const char* text, std::size_t available) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::size_t n = 0;
            (void)((next == I && (n = at_key<I>(text, available), true)) || ...);
            return n;
        }(std::make_index_sequence<count>{});
    }

    // The field of `key`, or count; `next` as above.
    static std::size_t find(std::string_view key, std::size_t& next) {
        if (next < count && key == keys[next]) return next++;
        const std::size_t i = table.find(key);
        next = i + 1;
        return i;
    }
    // A field not given: its default, an empty optional, or a failure.
    template <std::size_t I>
    static bool missing(T& out, bool array_form) {
        const auto& f = std::get<I>(fields);
        if (f.has_default) {
            if (f.make_default) out.*(f.member) = f.make_default();
            return true;
        }
        if constexpr (is_optional<MemberOf<I>>::value) {
            if (!array_form) {
                (out.*(f.member)).reset();
                return true;
            }
        }
        return false;
    }
    static constexpr auto missers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool (*)(T&, bool), count>{&missing<I>...};
    }(std::make_index_sequence<count>{});

    template <class W, std::size_t I>
    static bool write_one(W& w, const T& v) {
        const auto& f = std::get<I>(fields);
        const auto& m = v.*(f.member);
        if constexpr (is_optional<MemberOf<I>>::value) {
            if (f.omit_absent && !m) return true;
        }
        if (f.omit_if && f.omit_if(m)) return true;
        detail::write_key<typename std::remove_cvref_t<decltype(f)>::QuotedKey>(w, f.key);
        return Codec<MemberOf<I>>::write(w, m);
    }
    template <class W>
    static bool write_all(W& w, const T& v) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (write_one<W, I>(w, v) && ...);
        }(std::make_index_sequence<count>{});
    }
};

std::string struct_length_expectation(std::string_view name, std::size_t count);

// A record's or tagged enumeration's reading and writing (for a record, of
// its fields). They are plain function templates, not members, so that a
// header can declare them instantiated elsewhere (TAVIK_JSON_EXTERN): a unit
// that reads a project then compiles a call, not the codecs of every record
// the project holds.
template <class T, class R>
bool read_value(R& r, T& out);
template <class T, class W>
bool write_value(W& w, const T& v);

}  // namespace detail

// A record: an object of its fields in declaration order. `N` is the name
// its messages use ("struct Time", "struct Time with 2 elements").
template <class T, Name N, Unknown U = Unknown::skip>
struct Record {
    static constexpr std::string_view record_name = N.view();

    // Through detail::read_value, which a record family may compile once
    // (TAVIK_JSON_EXTERN below).
    template <class R>
    static bool read(R& r, T& out) {
        static_assert(std::is_base_of_v<Record, Codec<T>>, "a record is read through its own codec");
        return detail::read_value<T>(r, out);
    }

    template <class R>
    static bool read_here(R& r, T& out) {
        using Tables = detail::RecordTables<T>;
        static const std::string expecting = "struct " + std::string(N.view());
        return r.read_struct(
            expecting,
            [&](auto& map) {
                std::array<bool, Tables::count> seen{};
                std::string_view key;
                std::size_t next = 0;
                for (;;) {
                    int k;
                    std::size_t i;
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(map)>,
                                                 detail::TextReader::Map>) {
                        bool hit = false;
                        k = map.next(
                            key,
                            [&](const char* text, std::size_t available) {
                                return Tables::at_expected(next, text, available);
                            },
                            hit);
                        if (k <= 0) {
                            if (k < 0) return false;
                            break;
                        }
                        i = hit ? next++ : Tables::find(key, next);
                    } else {
                        k = map.next(key);
                        if (k < 0) return false;
                        if (k == 0) break;
                        i = Tables::find(key, next);
                    }
                    if (i == Tables::count) {
                        if constexpr (U == Unknown::refuse) {
                            // A keeping reader sets the key aside; a
                            // path-tracking one hands it back as data.
                            if constexpr (requires { r.keep_unknown(key); }) {
                                if (r.keep_unknown(key)) {
                                    if (!map.skip()) return false;
                                    continue;
                                }
                                r.refusing_key(key);
                            }
                            return r.fail(Error::unknown_field(key, Tables::all_names));
                        } else {
                            if (!map.skip()) return false;
                            continue;
                        }
                    }
                    if (seen[i]) return r.fail(Error::duplicate_field(Tables::keys[i]));
                    seen[i] = true;
                    if (!map.value() || !Tables::read_field(i, r, out)) return false;
                }
                for (std::size_t i = 0; i != Tables::count; ++i) {
                    if (!seen[i] && !Tables::missers[i](out, false)) {
                        return r.fail(Error::missing_field(Tables::keys[i]));
                    }
                }
                return checked(r, out);
            },
            [&](auto& seq) {
                for (std::size_t i = 0; i != Tables::count; ++i) {
                    const int k = seq.next();
                    if (k < 0) return false;
                    if (k == 0) {
                        for (std::size_t j = i; j != Tables::count; ++j) {
                            if (!Tables::missers[j](out, true)) {
                                return r.fail(Error::invalid_length(
                                    j, detail::struct_length_expectation(N.view(), Tables::count)));
                            }
                        }
                        return checked(r, out);
                    }
                    if (!Tables::read_field(i, r, out)) return false;
                }
                return checked(r, out);
            });
    }

    // A codec may refuse a value that reads well but cannot be held, with
    //   static std::optional<Error> check(const T& value);
    // reported like the record's other reading errors.
    template <class R>
    static bool checked(R& r, const T& out) {
        if constexpr (requires { Codec<T>::check(out); }) {
            if (std::optional<Error> e = Codec<T>::check(out)) return r.fail(std::move(*e));
        }
        return true;
    }

    template <class W>
    static bool write(W& w, const T& v) {
        w.begin_object();
        if (!write_fields(w, v)) return false;
        w.end_object();
        return true;
    }

    // The fields alone, for an enclosing object that wrote its own keys.
    // A codec that only borrows this writer (it is not a Record itself)
    // writes them in place.
    template <class W>
    static bool write_fields(W& w, const T& v) {
        if constexpr (std::is_base_of_v<Record, Codec<T>>) {
            return detail::write_value<T>(w, v);
        } else {
            return write_here(w, v);
        }
    }
    template <class W>
    static bool write_here(W& w, const T& v) {
        return detail::RecordTables<T>::write_all(w, v);
    }
};

// ---- enumerations without data ---------------------------------------------

template <class E>
struct VariantName {
    E value;
    std::string_view name;
};

// names<Color>({{Color::Red, "red"}, …}): a fixed table in declaration order.
template <class E, std::size_t N>
constexpr std::array<VariantName<E>, N> names(const VariantName<E> (&list)[N]) {
    std::array<VariantName<E>, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = list[i];
    return out;
}

namespace detail {

template <class C>
concept HasAliases = requires { C::aliases; };

template <class E>
struct EnumTables {
    static constexpr auto& variants = Codec<E>::variants;
    static constexpr std::size_t count = variants.size();
    static constexpr std::size_t alias_count = [] {
        if constexpr (HasAliases<Codec<E>>) {
            return Codec<E>::aliases.size();
        } else {
            return std::size_t{0};
        }
    }();
    static constexpr std::size_t index_of(E value) {
        for (std::size_t i = 0; i < count; ++i) {
            if (variants[i].value == value) return i;
        }
        return count;
    }
    // Names with each older spelling right after the name it stands for.
    static constexpr auto entries = [] {
        std::array<NameEntry, count + alias_count> out{};
        std::size_t k = 0;
        for (std::size_t i = 0; i < count; ++i) {
            out[k++] = NameEntry{variants[i].name, i};
            if constexpr (alias_count > 0) {
                for (const auto& a : Codec<E>::aliases) {
                    if (a.value == variants[i].value) out[k++] = NameEntry{a.name, i};
                }
            }
        }
        return out;
    }();
    static constexpr auto all_names = [] {
        std::array<std::string_view, count + alias_count> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = entries[i].name;
        return out;
    }();
    static constexpr NameTable table{entries, all_names, count};
    static constexpr auto plain = [] {
        std::array<bool, count> out{};
        for (std::size_t i = 0; i < count; ++i) out[i] = is_plain(variants[i].name);
        return out;
    }();
};

Error unknown_enum_value_error(std::string_view name, long long value);

}  // namespace detail

// What an enumeration value of the wrong JSON type is refused as. By
// default a text names no expected shape ("expected value") and a value
// tree expects "string or map"; contracts whose readers must say
// "invalid type: integer `5`, expected variant identifier" in both choose
// `identifier_expected`.
enum class EnumWrongType { layer_default, identifier_expected };
inline constexpr EnumWrongType identifier_expected = EnumWrongType::identifier_expected;

// An enumeration without data, written as the string of its name. The codec
// lists `variants` (names<E>({…})) and may list older spellings as `aliases`.
template <class E, Name N, EnumWrongType WrongType = EnumWrongType::layer_default>
struct Enum {
    template <class R>
    static bool read(R& r, E& out) {
        using Tables = detail::EnumTables<E>;
        std::size_t i = 0;
        constexpr std::string_view wrong_type =
            WrongType == EnumWrongType::identifier_expected ? "variant identifier" : "";
        if (!r.read_enum(Tables::table, i, wrong_type)) return false;
        out = Tables::variants[i].value;
        return true;
    }
    template <class W>
    static bool write(W& w, const E& v) {
        using Tables = detail::EnumTables<E>;
        const std::size_t i = Tables::index_of(v);
        if (i == Tables::count) {
            return w.fail(detail::unknown_enum_value_error(N.view(), static_cast<long long>(v)));
        }
        return detail::write_name(w, Tables::variants[i].name, Tables::plain[i]);
    }
};

// ---- internally tagged enumerations ------------------------------------------

namespace detail {

// The std::variant a tagged type is: the type itself, or the variant that a
// class derives from to define its value operations once.
template <class... T>
std::variant<T...> variant_base_of(const std::variant<T...>&);
template <class V>
using VariantOf = decltype(variant_base_of(std::declval<const V&>()));

template <class V>
struct TaggedTables {
    static constexpr auto& tags = Codec<V>::tags;
    static constexpr std::size_t count = std::variant_size_v<VariantOf<V>>;
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(tags)>> == count,
                  "one tag per alternative, in alternative order");
    static constexpr std::size_t alias_count = [] {
        if constexpr (HasAliases<Codec<V>>) {
            return Codec<V>::aliases.size();
        } else {
            return std::size_t{0};
        }
    }();
    static constexpr auto entries = [] {
        std::array<NameEntry, count + alias_count> out{};
        std::size_t k = 0;
        for (std::size_t i = 0; i < count; ++i) {
            out[k++] = NameEntry{tags[i], i};
            if constexpr (alias_count > 0) {
                for (const NameEntry& a : Codec<V>::aliases) {
                    if (a.index == i) out[k++] = a;
                }
            }
        }
        return out;
    }();
    static constexpr auto all_names = [] {
        std::array<std::string_view, count + alias_count> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = entries[i].name;
        return out;
    }();
    static constexpr NameTable table{entries, all_names, count};
    static constexpr auto plain = [] {
        std::array<bool, count> out{};
        for (std::size_t i = 0; i < count; ++i) out[i] = is_plain(tags[i]);
        return out;
    }();

    template <class R, std::size_t I>
    static bool read_alt(R& r, V& out) {
        auto& alt = out.template emplace<I>();
        return Codec<std::variant_alternative_t<I, VariantOf<V>>>::read(r, alt);
    }
    template <class R>
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool (*)(R&, V&), count>{&read_alt<R, I>...};
    }(std::make_index_sequence<count>{});

    template <class W, std::size_t I>
    static bool write_alt(W& w, const V& v) {
        return Codec<std::variant_alternative_t<I, VariantOf<V>>>::write_fields(w, *std::get_if<I>(&v));
    }
    template <class W>
    static constexpr auto writers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<bool (*)(W&, const V&), count>{&write_alt<W, I>...};
    }(std::make_index_sequence<count>{});
};

}  // namespace detail

// An older tag name and the alternative it selects.
using TagAlias = detail::NameEntry;

// std::variant of records, tagged by the key `Tag` inside the same object.
// The codec lists `tags` (one per alternative) and may list older tag names
// as `aliases`: std::array{TagAlias{"colormatte", 1}}. Buffered content may
// also name the alternative by its position.
template <class V, Name N, Name Tag>
struct TaggedEnum {
    static constexpr std::string_view tag_key = Tag.view();

    template <class R>
    static bool read(R& r, V& out) {
        static_assert(std::is_base_of_v<TaggedEnum, Codec<V>>, "read through its own codec");
        return detail::read_value<V>(r, out);
    }
    template <class W>
    static bool write(W& w, const V& v) {
        static_assert(std::is_base_of_v<TaggedEnum, Codec<V>>, "written through its own codec");
        return detail::write_value<V>(w, v);
    }

    template <class R>
    static bool read_here(R& r, V& out) {
        using Tables = detail::TaggedTables<V>;
        static const std::string expecting = "internally tagged enum " + std::string(N.view());
        return r.read_tagged(Tag.view(), expecting, Tables::table, [&](std::size_t index) {
            return Tables::template readers<R>[index](r, out);
        });
    }
    template <class W>
    static bool write_here(W& w, const V& v) {
        using Tables = detail::TaggedTables<V>;
        w.begin_object();
        detail::write_key<detail::QuotedName<Tag>>(w, Tag.view());
        if (!detail::write_name(w, Tables::tags[v.index()], Tables::plain[v.index()])) return false;
        if (!Tables::template writers<W>[v.index()](w, v)) return false;
        w.end_object();
        return true;
    }
};

// ---- untagged choices ----------------------------------------------------------

// A value that takes one of several forms with nothing naming which: it is
// taken whole and read as each form in turn, and the first that reads wins;
// when none does, "data did not match any variant of untagged enum <N>".
// The codec gives
//   static constexpr std::size_t form_count;
//   static bool read_form(std::size_t i, const nlohmann::json& whole, T& out);
//   template <class W> static bool write(W& w, const T& v);
// and defines read_here in its unit through "utils/json/untagged.hpp".
template <class T, Name N>
struct Untagged {
    static constexpr std::string_view untagged_name = N.view();

    template <class R>
    static bool read(R& r, T& out) {
        static_assert(std::is_base_of_v<Untagged, Codec<T>>, "read through its own codec");
        return detail::read_value<T>(r, out);
    }
    template <class R>
    static bool read_here(R& r, T& out);
    // For TAVIK_JSON_INSTANTIATE: the codec's own writer.
    template <class W>
    static bool write_here(W& w, const T& v) {
        return Codec<T>::write(w, v);
    }
};

namespace detail {

template <class T, class R>
bool read_value(R& r, T& out) {
    return Codec<T>::read_here(r, out);
}
template <class T, class W>
bool write_value(W& w, const T& v) {
    return Codec<T>::write_here(w, v);
}

}  // namespace detail

// ---- codecs compiled once ----------------------------------------------------------
//
// A record's codec is a template over the reader and writer, instantiated in
// every unit that reads or writes it, with the codecs of everything it holds:
// a unit that saves a project compiled the whole document's codecs again.
// After a family's codecs, at global scope, its header says
//
//   TAVIK_JSON_EXTERN(tavik::types::Sequence)
//
// and one unit of the library that holds the family, including
// "utils/json/value.hpp", compiles them:
//
//   TAVIK_JSON_INSTANTIATE(tavik::types::Sequence)
//
// for the two readers and three writers every entry point uses (text and
// value trees; text into a string or a sink). A record that is only ever
// written says TAVIK_JSON_EXTERN_WRITTEN, one read only from value trees
// TAVIK_JSON_EXTERN_FROM_VALUES (and the matching _INSTANTIATE forms). Other
// readers and writers still instantiate where they are used.
#define TAVIK_JSON_TEXT_READ_(prefix, T)                                                   \
    prefix template bool tavik::json::detail::read_value<T, tavik::json::detail::TextReader>(  \
        tavik::json::detail::TextReader&, T&)
#define TAVIK_JSON_VALUE_READ_(prefix, T)                                                  \
    prefix template bool tavik::json::detail::read_value<T, tavik::json::detail::ValueReader>( \
        tavik::json::detail::ValueReader&, T&)
#define TAVIK_JSON_WRITES_(prefix, T)                                                       \
    prefix template bool                                                                    \
    tavik::json::detail::write_value<T, tavik::json::detail::BufferedTextWriter>(          \
        tavik::json::detail::BufferedTextWriter&, const T&);                                \
    prefix template bool tavik::json::detail::write_value<T, tavik::json::detail::SinkWriter>( \
        tavik::json::detail::SinkWriter&, const T&);                                        \
    prefix template bool tavik::json::detail::write_value<T, tavik::json::detail::ValueWriter>( \
        tavik::json::detail::ValueWriter&, const T&)
#define TAVIK_JSON_EXTERN(T) \
    TAVIK_JSON_TEXT_READ_(extern, T); TAVIK_JSON_VALUE_READ_(extern, T); TAVIK_JSON_WRITES_(extern, T)
#define TAVIK_JSON_INSTANTIATE(T) \
    TAVIK_JSON_TEXT_READ_(, T); TAVIK_JSON_VALUE_READ_(, T); TAVIK_JSON_WRITES_(, T)
#define TAVIK_JSON_EXTERN_WRITTEN(T) TAVIK_JSON_WRITES_(extern, T)
#define TAVIK_JSON_INSTANTIATE_WRITTEN(T) TAVIK_JSON_WRITES_(, T)
#define TAVIK_JSON_EXTERN_FROM_VALUES(T) TAVIK_JSON_VALUE_READ_(extern, T); TAVIK_JSON_WRITES_(extern, T)
#define TAVIK_JSON_INSTANTIATE_FROM_VALUES(T) TAVIK_JSON_VALUE_READ_(, T); TAVIK_JSON_WRITES_(, T)

// ---- built-in codecs ------------------------------------------------------------

template <>
struct Codec<bool> {
    template <class R>
    static bool read(R& r, bool& out) {
        return r.read_bool(out);
    }
    template <class W>
    static bool write(W& w, bool v) {
        return w.boolean(v);
    }
};

template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct Codec<T> {
    template <class R>
    static bool read(R& r, T& out) {
        return r.read_integer(out);
    }
    template <class W>
    static bool write(W& w, T v) {
        if constexpr (std::is_signed_v<T>) {
            return w.i64(static_cast<std::int64_t>(v));
        } else {
            return w.u64(static_cast<std::uint64_t>(v));
        }
    }
};

template <>
struct Codec<double> {
    template <class R>
    static bool read(R& r, double& out) {
        return r.read_f64(out);
    }
    template <class W>
    static bool write(W& w, double v) {
        return w.f64(v);
    }
};

// Single precision: read rounded to float, written in float's own shortest
// form in text (a value tree holds the float widened to double).
template <>
struct Codec<float> {
    template <class R>
    static bool read(R& r, float& out) {
        return r.read_f32(out);
    }
    template <class W>
    static bool write(W& w, float v) {
        return w.f32(v);
    }
};

template <>
struct Codec<std::string> {
    template <class R>
    static bool read(R& r, std::string& out) {
        return r.read_string(out);
    }
    template <class W>
    static bool write(W& w, const std::string& v) {
        return w.string(v);
    }
};

template <class T>
struct Codec<std::optional<T>> {
    template <class R>
    static bool read(R& r, std::optional<T>& out) {
        bool present = false;
        if (!r.read_option([&] { return Codec<T>::read(r, out.emplace()); }, present)) return false;
        if (!present) out.reset();
        return true;
    }
    template <class W>
    static bool write(W& w, const std::optional<T>& v) {
        return v ? Codec<T>::write(w, *v) : w.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    template <class R>
    static bool read(R& r, std::vector<T>& out) {
        out.clear();
        return r.read_seq("a sequence", [&](auto& seq) {
            for (;;) {
                const int k = seq.next();
                if (k < 0) return false;
                if (k == 0) return true;
                if (!Codec<T>::read(r, out.emplace_back())) return false;
            }
        });
    }
    template <class W>
    static bool write(W& w, const std::vector<T>& v) {
        w.begin_array();
        for (const T& e : v) {
            if (!Codec<T>::write(w, e)) return false;
        }
        w.end_array();
        return true;
    }
};

// A fixed-length list (a 3-D point): exactly N elements, in order.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    template <class R>
    static bool read(R& r, std::array<T, N>& out) {
        static const std::string expecting = "an array of length " + std::to_string(N);
        return r.read_seq(expecting, [&](auto& seq) {
            for (std::size_t i = 0; i != N; ++i) {
                const int k = seq.next();
                if (k < 0) return false;
                if (k == 0) return r.fail(Error::invalid_length(i, expecting));
                if (!Codec<T>::read(r, out[i])) return false;
            }
            return true;
        });
    }
    template <class W>
    static bool write(W& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const T& e : v) {
            if (!Codec<T>::write(w, e)) return false;
        }
        w.end_array();
        return true;
    }
};

// A map keyed by text: keys written in byte order; a repeated key keeps the
// last value.
template <class T>
struct Codec<std::map<std::string, T>> {
    template <class R>
    static bool read(R& r, std::map<std::string, T>& out) {
        out.clear();
        return r.read_map("a map", [&](auto& map) {
            std::string_view k;
            for (;;) {
                const int s = map.next(k);
                if (s < 0) return false;
                if (s == 0) return true;
                std::string key(k);
                T value{};
                if (!map.value() || !Codec<T>::read(r, value)) return false;
                out.insert_or_assign(std::move(key), std::move(value));
            }
        });
    }
    template <class W>
    static bool write(W& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [key, value] : v) {
            if (!w.key(key) || !Codec<T>::write(w, value)) return false;
        }
        w.end_object();
        return true;
    }
};

// ---- ids and date-times -------------------------------------------------------

namespace detail {
// Why `text` is not a UUID, e.g. "invalid group count: expected 5, found 2".
std::string uuid_parse_error(std::string_view text);
}  // namespace detail

// Written as 36 lower-case hyphenated characters.
template <>
struct Codec<utils::Uuid> {
    template <class R>
    static bool read(R& r, utils::Uuid& out) {
        if constexpr (requires { r.read_plain_uuid(out); }) {
            if (r.read_plain_uuid(out)) return true;
        }
        return r.read_str("a formatted UUID string", [&](std::string_view s) {
            if (auto id = utils::Uuid::parse(s)) {
                out = *id;
                return true;
            }
            return r.fail(Error("UUID parsing failed: " + detail::uuid_parse_error(s)));
        });
    }
    template <class W>
    static bool write(W& w, const utils::Uuid& v) {
        char text[36];
        v.format_into(text);
        if constexpr (requires { w.plain_string(std::string_view()); }) {
            return w.plain_string(std::string_view(text, sizeof text));
        } else {
            return w.string(std::string_view(text, sizeof text));
        }
    }
};

// A UTC instant with nanosecond resolution.
using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;

namespace detail {
// RFC 3339 with any offset, converted to UTC; `T`, `t` or a blank between
// date and time. On failure, the error text.
std::optional<UtcDateTime> parse_rfc3339(std::string_view text, std::string& error);
// "2024-05-01T10:20:30Z", fraction only when non-zero: 3, 6 or 9 digits.
void append_rfc3339(std::string& out, UtcDateTime value);
}  // namespace detail

template <>
struct Codec<UtcDateTime> {
    template <class R>
    static bool read(R& r, UtcDateTime& out) {
        return r.read_str("a formatted date and time string or a unix timestamp",
                          [&](std::string_view s) {
                              std::string why;
                              if (auto t = detail::parse_rfc3339(s, why)) {
                                  out = *t;
                                  return true;
                              }
                              return r.fail(Error(std::move(why)));
                          });
    }
    template <class W>
    static bool write(W& w, const UtcDateTime& v) {
        std::string text;
        detail::append_rfc3339(text, v);
        return w.string(text);
    }
};

// ---- entry points ---------------------------------------------------------------

// Reads one value of T from JSON text (UTF-8 bytes); only whitespace may
// follow it. Errors carry the line and column where reading stopped.
template <class T>
Result<T> from_text(std::string_view text) {
    detail::TextReader r(text);
    Result<T> out{std::in_place};
    if (!Codec<T>::read(r, *out) || !r.finish()) return std::unexpected(r.take_error());
    return out;
}

// Appends the compact (or pretty) text of `value` to `out`. On failure `out`
// is left as it was.
template <class T>
Result<void> append_text(std::string& out, const T& value, bool pretty = false) {
    detail::StringBuffer buffer(out);
    detail::BufferedTextWriter w(buffer, pretty);
    if (!Codec<T>::write(w, value)) return std::unexpected(w.take_error());
    buffer.finish();
    return {};
}

// How a text is written. `non_finite_as_null`: a NaN or infinite number is
// written as null instead of failing, for documents whose format says so.
struct TextForm {
    bool pretty = false;
    bool non_finite_as_null = false;
};

template <class T>
Result<std::string> to_text(const T& value, TextForm form) {
    std::string out;
    detail::StringBuffer buffer(out);
    detail::BufferedTextWriter w(buffer, form.pretty);
    if (form.non_finite_as_null) w.write_non_finite_as_null();
    if (!Codec<T>::write(w, value)) return std::unexpected(w.take_error());
    buffer.finish();
    return out;
}

// Compact text: no whitespace, keys in declaration order.
template <class T>
Result<std::string> to_text(const T& value) {
    std::string out;
    if (auto r = append_text(out, value, false); !r) return std::unexpected(std::move(r.error()));
    return out;
}

// Pretty text: two spaces per level, ": " after keys, no final line break.
template <class T>
Result<std::string> to_pretty_text(const T& value) {
    std::string out;
    if (auto r = append_text(out, value, true); !r) return std::unexpected(std::move(r.error()));
    return out;
}

// Streams the compact (or pretty) text of `value` into `sink` while it is
// produced, without holding the whole text. Bytes already handed on cannot
// be taken back: after a failure the sink holds a prefix of the text, and a
// hash fed this way must be dropped.
template <class T>
Result<void> write_text(ByteSink& sink, const T& value, bool pretty = false) {
    detail::SinkBuffer out(sink);
    detail::SinkWriter w(out, pretty);
    const bool ok = Codec<T>::write(w, value);
    out.flush();
    if (!ok) return std::unexpected(w.take_error());
    return {};
}

}  // namespace tavik::json
