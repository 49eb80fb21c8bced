#pragma once
// Records and value trees (nlohmann::json): reading IPC arguments and
// buffered members, building trees for edit commands and journals, and the
// canonical sorted-key text that content hashes are taken over.
//
//   json::Result<Time> t = json::from_value<Time>(args.at("time"));  // no line/column
//   json::Result<nlohmann::json> tree = json::to_value(marker);       // keys sorted
//   json::Result<std::string> canon = json::to_canonical_json(marker);
//
// A value tree cannot carry NaN or infinity into a record: such a number is
// refused on reading ("invalid value: floating point `NaN`, expected a
// finite number") and on writing.

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json/json.hpp"

namespace tavik::json {

// One step of the way from a document's root to one of its elements: a key
// of an object or a position in an array.
using PathStep = std::variant<std::string, std::size_t>;

// A failure of a path-tracking read: the error, the way to the element that
// failed (for a missing or refused key, the object that lacks or holds it),
// and, when a strict record refused a key, that key.
struct PathError {
    Error error;
    std::vector<PathStep> path;
    std::optional<std::string> refused_key;
};

// A key that a strict record did not know, set aside by a keeping read: the
// way to the object that held it, its name and its value.
struct KeptKey {
    std::vector<PathStep> path;
    std::string key;
    nlohmann::json value;
};

namespace detail {

std::string describe_node(const nlohmann::json& v);
Error non_finite_value_error(double value);

class ValueReader {
public:
    static constexpr bool kPositions = false;

    // `buffered`: the tree holds members an enclosing reader collected first
    // (an empty object then stands for a unit value, and array lengths are
    // reported as element counts).
    ValueReader(const nlohmann::json& root, bool buffered) : cur_(&root), buffered_(buffered) {}

    Error take_error() { return std::move(error_); }
    bool buffered() const { return buffered_; }
    bool fail(Error e) {
        error_ = std::move(e);
        refused_ = std::exchange(refusing_, std::nullopt);
        return false;
    }

    // Keeps, while reading, the way to the element being read in `path`;
    // after a failure it names the failing element. Without it the reader
    // keeps no path at all.
    void track_path(std::vector<PathStep>& path) { path_ = &path; }
    // Called by a strict record just before it refuses `key`.
    void refusing_key(std::string_view key) {
        if (path_) refusing_.emplace(key);
    }
    // Sets unknown keys of strict records aside into `kept` instead of
    // refusing them, up to `limit` keys (the next one is refused). Needs
    // track_path.
    void keep_unknown_keys(std::vector<KeptKey>& kept, std::size_t limit) {
        kept_ = &kept;
        keep_limit_ = limit;
    }
    // Called by a strict record on a key it does not know: true when the key
    // was set aside and is to be skipped.
    bool keep_unknown(std::string_view key) {
        if (kept_ == nullptr || path_ == nullptr || kept_->size() >= keep_limit_) return false;
        kept_->push_back(KeptKey{*path_, std::string(key), *pending_value_});
        return true;
    }
    std::optional<std::string> take_refused_key() { return std::move(refused_); }

    // The value about to be read, for codecs whose form depends on its kind
    // (externally tagged enumerations).
    const nlohmann::json& current() const { return *cur_; }

    bool read_bool(bool& out) {
        if (!cur_->is_boolean()) return invalid_type("a boolean");
        out = cur_->get<bool>();
        return true;
    }

    template <class T>
    bool read_integer(T& out) {
        Number n;
        if (!number(n, integer_name<T>())) return false;
        if (integer_fits(n, out)) return true;
        return fail(integer_error(n, integer_name<T>()));
    }

    bool read_f64(double& out) {
        Number n;
        if (!number(n, "f64")) return false;
        out = n.as<double>();
        return true;
    }

    bool read_f32(float& out) {
        Number n;
        if (!number(n, "f32")) return false;
        out = n.as<float>();
        // Beyond single precision: the same refusal as in text.
        if (!std::isfinite(out)) return fail(Error("number out of range"));
        return true;
    }

    bool read_string(std::string& out) {
        if (!cur_->is_string()) return invalid_type("a string");
        out = cur_->get_ref<const std::string&>();
        return true;
    }

    template <class F>
    bool read_str(std::string_view expecting, F&& visit) {
        if (!cur_->is_string()) return invalid_type(expecting);
        return visit(std::string_view(cur_->get_ref<const std::string&>()));
    }

    template <class F>
    bool read_option(F&& some, bool& present) {
        present = !cur_->is_null();
        return present ? some() : true;
    }

    class Seq {
    public:
        Seq(ValueReader& r, const nlohmann::json& array) : r_(r), array_(array) {}
        int next() {
            if (skip_first_) {
                skip_first_ = false;
                ++i_;
            }
            if (r_.path_) r_.path_->resize(mark_);
            if (i_ >= array_.size()) return 0;
            if (r_.path_) r_.path_->emplace_back(std::in_place_type<std::size_t>, i_);
            r_.cur_ = &array_[i_++];
            ++count_;
            return 1;
        }
        std::size_t count() const { return count_; }

    private:
        friend class ValueReader;
        ValueReader& r_;
        const nlohmann::json& array_;
        std::size_t i_ = 0;
        std::size_t count_ = 0;
        std::size_t mark_ = 0;
        bool skip_first_ = false;
    };

    class Map {
    public:
        Map(ValueReader& r, const nlohmann::json& object)
            : r_(r), it_(object.begin()), end_(object.end()) {}
        int next(std::string_view& key) {
            if (r_.path_) r_.path_->resize(mark_);
            for (;;) {
                if (it_ == end_) return 0;
                value_ = &it_.value();
                key = it_.key();
                ++it_;
                if (!hidden_.empty() && key == hidden_) continue;
                r_.pending_value_ = value_;
                return 1;
            }
        }
        bool value() {
            r_.cur_ = value_;
            if (r_.path_) r_.path_->emplace_back(std::in_place_type<std::string>, std::prev(it_).key());
            return true;
        }
        bool skip() { return true; }

    private:
        friend class ValueReader;
        ValueReader& r_;
        nlohmann::json::const_iterator it_;
        nlohmann::json::const_iterator end_;
        const nlohmann::json* value_ = nullptr;
        std::string_view hidden_;
        std::size_t mark_ = 0;
    };

    template <class F>
    bool read_seq(std::string_view expecting, F&& each) {
        if (!cur_->is_array()) return invalid_type(expecting);
        return seq_body(each);
    }

    template <class F>
    bool read_map(std::string_view expecting, F&& each) {
        if (!cur_->is_object()) return invalid_type(expecting);
        return map_body(each);
    }

    template <class OnMap, class OnSeq>
    bool read_struct(std::string_view expecting, OnMap&& on_map, OnSeq&& on_seq) {
        if (cur_->is_object()) return map_body(on_map);
        if (cur_->is_array()) return seq_body(on_seq);
        return invalid_type(expecting);
    }

    // `wrong_type`: what a value neither text nor object is refused as
    // (else "string or map").
    bool read_enum(const NameTable& names, std::size_t& index, std::string_view wrong_type = {});

    template <class Body>
    bool read_tagged(std::string_view tag, std::string_view expecting, const NameTable& names,
                     Body&& body) {
        const nlohmann::json* node = cur_;
        std::size_t index = 0;
        if (!find_tag(tag, expecting, names, index)) return false;
        cur_ = node;
        const bool was_buffered = buffered_;
        buffered_ = true;
        if (node->is_object()) {
            pending_hidden_ = tag;
        } else {
            pending_skip_first_ = true;
        }
        const bool ok = body(index);
        buffered_ = was_buffered;
        pending_hidden_ = {};
        pending_skip_first_ = false;
        return ok;
    }

    bool skip_value() { return true; }

    // A copy of the current subtree (finite numbers only).
    bool read_tree(nlohmann::json& out);

private:
    bool invalid_type(std::string_view expecting) {
        return fail(Error::invalid_type(describe_node(*cur_), expecting));
    }
    bool number(Number& n, std::string_view expecting);
    bool enter() {
        if (--depth_ == 0) return fail(Error("recursion limit exceeded"));
        return true;
    }
    bool find_tag(std::string_view tag, std::string_view expecting, const NameTable& names,
                  std::size_t& index);
    bool identifier(const nlohmann::json& v, const NameTable& names, std::size_t& index);

    template <class F>
    bool seq_body(F& each) {
        if (!enter()) return false;
        const nlohmann::json& array = *cur_;
        Seq seq(*this, array);
        if (pending_skip_first_) {
            seq.skip_first_ = true;
            pending_skip_first_ = false;
        }
        const std::size_t taken_before = seq.skip_first_ ? 1 : 0;
        if (path_) seq.mark_ = path_->size();
        bool ok = each(seq);
        ++depth_;
        if (!ok) return false;
        // A record's array form may stop before the end: the path is the
        // array's again, so a length refusal names it.
        if (path_) path_->resize(seq.mark_);
        const std::size_t used = seq.count() + taken_before;
        if (used < array.size()) {
            if (buffered_) {
                const std::size_t taken = seq.count();
                return fail(Error::invalid_length(
                    array.size() - taken_before,
                    std::to_string(taken) + (taken == 1 ? " element" : " elements") + " in sequence"));
            }
            return fail(Error::invalid_length(array.size(), "fewer elements in array"));
        }
        return true;
    }

    template <class F>
    bool map_body(F& each) {
        if (!enter()) return false;
        Map map(*this, *cur_);
        map.hidden_ = pending_hidden_;
        pending_hidden_ = {};
        if (path_) map.mark_ = path_->size();
        const bool ok = each(map);
        ++depth_;
        if (ok && path_) path_->resize(map.mark_);
        return ok;
    }

    const nlohmann::json* cur_;
    bool buffered_;
    bool pending_skip_first_ = false;
    std::string_view pending_hidden_;
    int depth_ = kDepthLimit;
    Error error_;
    std::vector<PathStep>* path_ = nullptr;
    std::optional<std::string> refusing_;
    std::optional<std::string> refused_;
    std::vector<KeptKey>* kept_ = nullptr;
    std::size_t keep_limit_ = 0;
    const nlohmann::json* pending_value_ = nullptr;  // of the key a map gave last
};

// Builds a value tree. Objects sort their keys, so the order of writing does
// not show once the tree is printed.
// Where the next value of a tree under construction goes: the root, the end
// of the open array, or the pending key of the open object (a repeated key
// keeps the last value).
class TreeCursor {
public:
    explicit TreeCursor(nlohmann::json& root) : root_(root) {}
    nlohmann::json& slot() {
        if (stack_.empty()) return root_;
        nlohmann::json& top = *stack_.back();
        if (top.is_array()) return top.emplace_back();
        return top[key_];
    }
    void open(nlohmann::json empty) {
        nlohmann::json& s = slot();
        s = std::move(empty);
        stack_.push_back(&s);
    }
    void close() { stack_.pop_back(); }
    void set_key(std::string_view k) { key_.assign(k); }

private:
    nlohmann::json& root_;
    std::vector<nlohmann::json*> stack_;
    std::string key_;
};

class ValueWriter {
public:
    ValueWriter() = default;
    ValueWriter(const ValueWriter&) = delete;  // the cursor points into root_
    ValueWriter& operator=(const ValueWriter&) = delete;

    nlohmann::json take() { return std::move(root_); }
    // As the text writer's option of the same name.
    void write_non_finite_as_null() { non_finite_null_ = true; }
    Error take_error() { return std::move(error_); }
    bool fail(Error e) {
        error_ = std::move(e);
        return false;
    }

    bool null() {
        slot() = nullptr;
        return true;
    }
    bool boolean(bool b) {
        slot() = b;
        return true;
    }
    bool u64(std::uint64_t v) {
        slot() = v;
        return true;
    }
    bool i64(std::int64_t v) {
        slot() = v;
        return true;
    }
    bool f64(double v);
    bool f32(float v) { return f64(static_cast<double>(v)); }
    bool string(std::string_view s);

    void begin_object() { cursor_.open(nlohmann::json::object()); }
    bool key(std::string_view k);
    void end_object() { cursor_.close(); }
    void begin_array() { cursor_.open(nlohmann::json::array()); }
    void end_array() { cursor_.close(); }

private:
    nlohmann::json& slot() { return cursor_.slot(); }

    nlohmann::json root_;
    TreeCursor cursor_{root_};
    Error error_;
    bool non_finite_null_ = false;
};

// Streams a parsed text value into a tree.
class TreeBuilder {
public:
    explicit TreeBuilder(nlohmann::json& root) : cursor_(root) {}
    void null() { cursor_.slot() = nullptr; }
    void boolean(bool b) { cursor_.slot() = b; }
    void string(std::string_view s) { cursor_.slot() = std::string(s); }
    void number(const Number& n) {
        switch (n.kind) {
            case Number::U64: cursor_.slot() = n.u; break;
            case Number::I64: cursor_.slot() = n.i; break;
            case Number::F64: cursor_.slot() = n.f; break;
        }
    }
    void begin_array() { cursor_.open(nlohmann::json::array()); }
    void end_array() { cursor_.close(); }
    void begin_object() { cursor_.open(nlohmann::json::object()); }
    void key(std::string_view k) { cursor_.set_key(k); }
    void end_object() { cursor_.close(); }

private:
    TreeCursor cursor_;
};

// Writes a tree through any writer (keys in the tree's sorted order).
template <class W>
bool write_tree(W& w, const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return w.null();
        case nlohmann::json::value_t::boolean: return w.boolean(v.get<bool>());
        case nlohmann::json::value_t::number_integer: return w.i64(v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return w.u64(v.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return w.f64(v.get<double>());
        case nlohmann::json::value_t::string: return w.string(v.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            w.begin_array();
            for (const auto& e : v) {
                if (!write_tree(w, e)) return false;
            }
            w.end_array();
            return true;
        case nlohmann::json::value_t::object:
            w.begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!w.key(it.key()) || !write_tree(w, it.value())) return false;
            }
            w.end_object();
            return true;
        case nlohmann::json::value_t::binary: return w.fail(Error("cannot write binary data as JSON"));
    }
    return w.null();
}

}  // namespace detail

// Untyped members (passthrough): any JSON value, finite numbers only.
template <>
struct Codec<nlohmann::json> {
    static bool read(detail::TextReader& r, nlohmann::json& out) {
        detail::TreeBuilder b(out);
        return r.read_any(b);
    }
    static bool read(detail::ValueReader& r, nlohmann::json& out) { return r.read_tree(out); }
    template <class W>
    static bool write(W& w, const nlohmann::json& v) {
        return detail::write_tree(w, v);
    }
};

// Reads T from a value tree (IPC arguments, edit commands). Errors have no
// line or column.
template <class T>
Result<T> from_value(const nlohmann::json& value) {
    detail::ValueReader r(value, false);
    Result<T> out{std::in_place};
    if (!Codec<T>::read(r, *out)) return std::unexpected(r.take_error());
    return out;
}

// Reads T from members that an enclosing reader buffered before it knew
// their type (an empty object reads as a unit value).
template <class T>
Result<T> from_buffered_value(const nlohmann::json& value) {
    detail::ValueReader r(value, true);
    Result<T> out{std::in_place};
    if (!Codec<T>::read(r, *out)) return std::unexpected(r.take_error());
    return out;
}

// Reads T from a value tree while keeping the way to the element being
// read: a failure says where it happened, and which key a strict record
// refused, as data rather than as words to take apart.
template <class T>
std::expected<T, PathError> from_value_tracking_path(const nlohmann::json& value) {
    detail::ValueReader r(value, false);
    std::vector<PathStep> path;
    r.track_path(path);
    std::expected<T, PathError> out{std::in_place};
    if (!Codec<T>::read(r, *out)) {
        return std::unexpected(PathError{r.take_error(), std::move(path), r.take_refused_key()});
    }
    return out;
}

// Reads T from a value tree in one pass while setting aside, in reading
// order, every key a strict record does not know (at most `limit`; the next
// one is refused as unknown). The same keys, in the same order, as reading
// again after taking out each refused key, without the reading again.
template <class T>
std::expected<std::pair<T, std::vector<KeptKey>>, PathError> from_value_keeping(const nlohmann::json& value,
                                                                               std::size_t limit) {
    detail::ValueReader r(value, false);
    std::vector<PathStep> path;
    std::vector<KeptKey> kept;
    r.track_path(path);
    r.keep_unknown_keys(kept, limit);
    T out{};
    if (!Codec<T>::read(r, out)) {
        return std::unexpected(PathError{r.take_error(), std::move(path), r.take_refused_key()});
    }
    return std::pair<T, std::vector<KeptKey>>{std::move(out), std::move(kept)};
}

template <class T>
Result<nlohmann::json> to_value(const T& value) {
    detail::ValueWriter w;
    if (!Codec<T>::write(w, value)) return std::unexpected(w.take_error());
    return w.take();
}

// With `non_finite_as_null`, a NaN or infinite number becomes null.
template <class T>
Result<nlohmann::json> to_value(const T& value, TextForm form) {
    detail::ValueWriter w;
    if (form.non_finite_as_null) w.write_non_finite_as_null();
    if (!Codec<T>::write(w, value)) return std::unexpected(w.take_error());
    return w.take();
}

// The canonical form for hashing: compact text with every object's keys
// sorted by their bytes, numbers as the record writer prints them.
Result<std::string> to_canonical_json(const nlohmann::json& value);

template <class T>
Result<std::string> to_canonical_json(const T& value) {
    auto tree = to_value(value);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return to_canonical_json(*tree);
}

// Parses text into a tree with the record reader's rules and messages
// (depth limit, duplicate keys keep the last value, line and column).
Result<nlohmann::json> parse_value(std::string_view text);

}  // namespace tavik::json
