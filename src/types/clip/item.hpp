#pragma once
// Anything that stands on a track: one of six kinds, each holding its record
// in a heap allocation of its own. The item itself is a small handle, so
// sorting or moving a track's items moves pointers, never records; copying
// an item copies its record.
//
//   ClipItem item{ColorMatteClip{…}};
//   item.set_timeline_out(Time{5, 1});       // checks nothing
//   json::to_text(item);                      // {"type":"colormatte","id":…}
//   item.visit([](auto& record) { record.group_id.reset(); });
//
// JSON: one object whose `type` names the kind, written first; read
// wherever it stands, or from an array whose first element is the kind.
// Inside content an enclosing reader buffered first (the clip lists of edit
// commands), the kind may also be given by its index 0 to 5.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "types/clip/caption_clip.hpp"
#include "types/clip/media.hpp"
#include "types/clip/special.hpp"
#include "types/clip/text_clip.hpp"
#include "types/time.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::clip {

// The kinds in their fixed order (also the index a buffered reader takes).
enum class ClipKind : std::uint8_t { Media, Text, Caption, ColorMatte, Adjustment, Nested };

// "Media", "Text", … (the debug names).
std::string_view debug_name(ClipKind kind);

// An exclusively owned record: copying copies the record, moving moves the
// pointer. Only a moved-from holder is empty, and it may only be assigned
// or destroyed.
template <class T>
class Owned {
public:
    Owned() = default;
    explicit Owned(T record) : p_(std::make_unique<T>(std::move(record))) {}
    Owned(const Owned& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Owned(Owned&&) noexcept = default;
    Owned& operator=(const Owned& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Owned& operator=(Owned&&) noexcept = default;

    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T* get() const { return p_.get(); }
    // A new default record, for a reader to fill in place.
    T& reset_to_default() {
        p_ = std::make_unique<T>();
        return *p_;
    }

    // The records' own equality.
    friend bool operator==(const Owned& a, const Owned& b) {
        if (!a.p_ || !b.p_) return a.p_ == b.p_;
        return *a.p_ == *b.p_;
    }

private:
    std::unique_ptr<T> p_;
};

class ClipItem {
public:
    // In ClipKind order.
    using Records = std::variant<Owned<Clip>, Owned<TextClip>, Owned<CaptionClip>,
                                 Owned<ColorMatteClip>, Owned<AdjustmentLayerClip>,
                                 Owned<NestedClip>>;

    // A media clip with the nil id, for readers to fill in.
    ClipItem() : records_(Owned<Clip>(Clip{})) {}
    ClipItem(Clip record) : records_(Owned<Clip>(std::move(record))) {}
    ClipItem(TextClip record) : records_(Owned<TextClip>(std::move(record))) {}
    ClipItem(CaptionClip record) : records_(Owned<CaptionClip>(std::move(record))) {}
    ClipItem(ColorMatteClip record) : records_(Owned<ColorMatteClip>(std::move(record))) {}
    ClipItem(AdjustmentLayerClip record)
        : records_(Owned<AdjustmentLayerClip>(std::move(record))) {}
    ClipItem(NestedClip record) : records_(Owned<NestedClip>(std::move(record))) {}

    ClipKind kind() const { return static_cast<ClipKind>(records_.index()); }

    // The record when the item is of that kind, else null.
    template <class T>
    T* get_if() {
        auto* owned = std::get_if<Owned<T>>(&records_);
        return owned ? owned->get() : nullptr;
    }
    template <class T>
    const T* get_if() const {
        const auto* owned = std::get_if<Owned<T>>(&records_);
        return owned ? owned->get() : nullptr;
    }

    // Calls f with the record, whatever its kind.
    template <class F>
    decltype(auto) visit(F&& f) {
        return std::visit([&](auto& owned) -> decltype(auto) { return f(*owned); }, records_);
    }
    template <class F>
    decltype(auto) visit(F&& f) const {
        return std::visit([&](const auto& owned) -> decltype(auto) { return f(*owned); },
                          records_);
    }

    const utils::Uuid& id() const {
        return visit([](const auto& r) -> const utils::Uuid& { return r.id; });
    }
    const utils::Uuid& track_id() const {
        return visit([](const auto& r) -> const utils::Uuid& { return r.track_id; });
    }
    const std::optional<utils::Uuid>& group_id() const {
        return visit([](const auto& r) -> const std::optional<utils::Uuid>& { return r.group_id; });
    }
    Time timeline_in() const {
        return visit([](const auto& r) { return r.timeline_in; });
    }
    Time timeline_out() const {
        return visit([](const auto& r) { return r.timeline_out; });
    }
    // Overwrite one bound; neither keeps in before out nor moves the item
    // within its track.
    void set_timeline_in(const Time& t) {
        visit([&](auto& r) { r.timeline_in = t; });
    }
    void set_timeline_out(const Time& t) {
        visit([&](auto& r) { r.timeline_out = t; });
    }

    // Same kind and equal records.
    friend bool operator==(const ClipItem&, const ClipItem&) = default;

    Records& records() { return records_; }
    const Records& records() const { return records_; }

private:
    Records records_;
};

// "Media(Clip { … })", "ColorMatte(ColorMatteClip { … })", …
std::string to_debug_string(const ClipItem& item);
std::ostream& operator<<(std::ostream& os, const ClipItem& item);

}  // namespace tavik::types::clip

// The record of one kind: read into a new heap record, written as the
// record's entries after the item's tag.
template <class T>
struct tavik::json::Codec<tavik::types::clip::Owned<T>> {
    template <class R>
    static bool read(R& r, tavik::types::clip::Owned<T>& out) {
        return Codec<T>::read(r, out.reset_to_default());
    }
    template <class W>
    static bool write_fields(W& w, const tavik::types::clip::Owned<T>& v) {
        return Codec<T>::write_fields(w, *v);
    }
};

template <>
struct tavik::json::Codec<tavik::types::clip::ClipItem::Records>
    : tavik::json::TaggedEnum<tavik::types::clip::ClipItem::Records, "ClipItem", "type"> {
    static constexpr auto tags = std::array<std::string_view, 6>{
        "media", "text", "caption", "colormatte", "adjustment", "nested"};
};

template <>
struct tavik::json::Codec<tavik::types::clip::ClipItem> {
    using Records = tavik::types::clip::ClipItem::Records;
    template <class R>
    static bool read(R& r, tavik::types::clip::ClipItem& out) {
        return Codec<Records>::read(r, out.records());
    }
    template <class W>
    static bool write(W& w, const tavik::types::clip::ClipItem& v) {
        return Codec<Records>::write(w, v.records());
    }
};

// Compiled once, in item.cpp.
TAVIK_JSON_EXTERN(tavik::types::clip::ClipItem::Records);
