#pragma once
// What the generated kind declarations (edit_command_kinds.hpp) stand on:
// the records commands carry, the index type and the single-owner box.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "types/command_types.hpp"
#include "types/animation.hpp"
#include "types/audio_effect.hpp"
#include "types/automation_mode.hpp"
#include "types/caption/cue.hpp"
#include "types/caption/cue_anchor.hpp"
#include "types/caption/file.hpp"
#include "types/caption/format.hpp"
#include "types/caption/layer.hpp"
#include "types/caption/style.hpp"
#include "types/clip/blend.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/item.hpp"
#include "types/clip/responsive_pin.hpp"
#include "types/clip/text.hpp"
#include "types/clip/text_motion.hpp"
#include "types/clip/title_layer.hpp"
#include "types/color_pipeline.hpp"
#include "types/marker.hpp"
#include "types/mask.hpp"
#include "types/sequence_enums.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/spatial/dimension.hpp"
#include "types/spatial/transform.hpp"
#include "types/time.hpp"
#include "types/track.hpp"
#include "types/transition.hpp"
#include "types/video_effect.hpp"
#include "types/video_effect_kinds.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::json::detail {
class ValueReader;
class ValueWriter;
}  // namespace tavik::json::detail

namespace tavik::commands::edit {

// A position in a list (a layer's z-order, a track's place): read as a
// non-negative integer that fits the platform's size type.
struct Index {
    std::size_t value = 0;
    friend bool operator==(const Index&, const Index&) = default;
};

// A large record held behind a single owner so that the variant of all kinds
// stays small; copies are deep, and the box never shows in JSON.
template <class T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit on purpose
    Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) p_ = std::make_unique<T>(*other.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    // A moved-from box is empty: only assignment or destruction may follow.
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }

    // Boxes compare what they hold.
    friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

private:
    std::unique_ptr<T> p_;
};

namespace detail {
template <class T>
bool is_empty(const T& list) {
    return list.empty();
}
}  // namespace detail

}  // namespace tavik::commands::edit

namespace tavik::json {

template <>
struct Codec<commands::edit::Index> {
    template <class R>
    static bool read(R& r, commands::edit::Index& out) {
        std::uint64_t v = 0;
        if (r.read_integer(v)) {
            out.value = static_cast<std::size_t>(v);
            return true;
        }
        // The layer names 64-bit unsigned integers "u64"; an index is "usize".
        Error e = r.take_error();
        std::string text = e.message();
        constexpr std::string_view from = "expected u64";
        if (text.ends_with(from)) text.replace(text.size() - 3, 3, "usize");
        return r.fail(Error(std::move(text)));
    }
    template <class W>
    static bool write(W& w, const commands::edit::Index& v) {
        return w.u64(static_cast<std::uint64_t>(v.value));
    }
};

template <class T>
struct Codec<commands::edit::Box<T>> {
    template <class R>
    static bool read(R& r, commands::edit::Box<T>& out) {
        return Codec<T>::read(r, *out);
    }
    template <class W>
    static bool write(W& w, const commands::edit::Box<T>& v) {
        return Codec<T>::write(w, *v);
    }
};

}  // namespace tavik::json
