#pragma once
// An owned value held on the heap so that a record can contain its own type
// (a nested timeline inside a clip source, a filter inside a ranged filter).
// It behaves as the value: copies are deep and equality compares the values.

#include <memory>
#include <utility>

namespace tavik::mlt::timeline {

template <class T>
class Boxed {
public:
    // Not a converting template: that would ask whether T is constructible
    // while T is still incomplete (a clip source inside its own timeline).
    Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
    Boxed(const Boxed& other) : value_(std::make_unique<T>(*other.value_)) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) value_ = std::make_unique<T>(*other.value_);
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }

    friend bool operator==(const Boxed& a, const Boxed& b) { return *a.value_ == *b.value_; }

private:
    // Never null: a moved-from box is only assigned to or destroyed.
    std::unique_ptr<T> value_;
};

}  // namespace tavik::mlt::timeline
