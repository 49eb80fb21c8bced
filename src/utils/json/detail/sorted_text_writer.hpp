#pragma once
// Writes records straight into the canonical hashing text: compact, every
// object's keys sorted by their bytes, byte for byte what to_canonical_json
// prints over the tree to_value builds from the same records. A large
// document's tree costs several times its text to build and free, and was
// built only to be printed once in key order.
//
// Each object's members are written where they stand and, when the object
// closes, put in key order in place (an object already in order is left as
// it is). The writer mirrors the value-tree writer wherever the tree would
// change what is printed: a float is widened to double, as the tree stores
// it, and of two members with the same key the later one is kept, as the
// tree's assignment keeps it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/detail/number.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::json::detail {

class SortedTextWriter {
public:
    // `expected_size`, when known, saves the text's regrowth.
    explicit SortedTextWriter(std::size_t expected_size = 0) { out_.reserve(expected_size); }

    std::string take() { return std::move(out_); }
    void write_non_finite_as_null() { non_finite_null_ = true; }
    Error take_error() { return std::move(error_); }
    bool fail(Error e) {
        error_ = std::move(e);
        return false;
    }

    bool null() {
        before_value();
        out_.append("null");
        return true;
    }
    bool boolean(bool b) {
        before_value();
        out_.append(b ? "true" : "false");
        return true;
    }
    bool u64(std::uint64_t v) {
        before_value();
        append_u64(out_, v);
        return true;
    }
    bool i64(std::int64_t v) {
        before_value();
        append_i64(out_, v);
        return true;
    }
    bool f64(double v);
    bool f32(float v) { return f64(static_cast<double>(v)); }
    bool string(std::string_view s);
    bool plain_string(std::string_view s) {
        before_value();
        out_.push_back('"');
        out_.append(s);
        out_.push_back('"');
        return true;
    }

    void begin_object() { open(true); }
    bool key(std::string_view k);
    // A key given as `"key":`, needing no escape (see QuotedName).
    void plain_key(std::string_view quoted_with_colon);
    void end_object();
    void begin_array() { open(false); }
    void end_array() {
        frames_.pop_back();
        out_.push_back(']');
    }

private:
    struct Member {
        std::size_t begin;    // the key's opening quote
        std::size_t key_end;  // after the key's closing quote
        std::size_t end;      // after the value
    };
    struct Frame {
        std::size_t content_begin;
        std::size_t first_member;  // into members_
        bool object;
        bool need_comma;
    };

    void open(bool object) {
        before_value();
        out_.push_back(object ? '{' : '[');
        frames_.push_back({out_.size(), members_.size(), object, false});
    }
    void before_value() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (frames_.empty()) return;
        Frame& f = frames_.back();
        if (f.need_comma) out_.push_back(',');
        f.need_comma = true;
    }
    // Before a member's key: closes the member before it.
    void next_member() {
        Frame& f = frames_.back();
        if (members_.size() > f.first_member) members_.back().end = out_.size();
        if (f.need_comma) out_.push_back(',');
        f.need_comma = true;
        members_.push_back({out_.size(), 0, 0});
    }
    bool key_less(const Member& a, const Member& b) const;
    bool key_equal(const Member& a, const Member& b) const;
    std::string_view key_text(const Member& m) const {
        return std::string_view(out_).substr(m.begin + 1, m.key_end - m.begin - 2);
    }
    void sort_members(const Frame& frame);

    std::string out_;
    std::vector<Frame> frames_;
    std::vector<Member> members_;
    std::vector<std::uint32_t> order_;
    std::string scratch_;
    Error error_;
    bool after_key_ = false;
    bool non_finite_null_ = false;
};

}  // namespace tavik::json::detail
