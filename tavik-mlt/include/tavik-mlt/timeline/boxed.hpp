#pragma once
// An owned value held on the heap so that a record can contain its own type
// (a nested timeline inside a clip source, a filter inside a ranged filter).
// It behaves as the value: equality compares the values, and a change through
// one box never shows in another. Copies share the value until one of them is
// written through (copy on write), because a nested timeline is copied into
// every filter that reads it: a track keyed by fifty mattes holds one copy of
// its source, not fifty.

#include <memory>
#include <utility>

namespace tavik::mlt::timeline {

template <class T>
class Boxed {
public:
    // Not a converting template: that would ask whether T is constructible
    // while T is still incomplete (a clip source inside its own timeline).
    Boxed(T value) : value_(std::make_shared<T>(std::move(value))) {}  // NOLINT: implicit by design
    Boxed(const Boxed&) = default;
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed&) = default;
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    T& operator*() { return own(); }
    const T& operator*() const { return *value_; }
    T* operator->() { return &own(); }
    const T* operator->() const { return value_.get(); }

    friend bool operator==(const Boxed& a, const Boxed& b) { return a.value_ == b.value_ || *a.value_ == *b.value_; }

private:
    // The value this box alone holds, copied out of a shared one first.
    T& own() {
        if (value_.use_count() > 1) value_ = std::make_shared<T>(*value_);
        return *value_;
    }

    // Never null: a moved-from box is only assigned to or destroyed.
    std::shared_ptr<T> value_;
};

}  // namespace tavik::mlt::timeline
