#pragma once
// A token, code or PKCE value that must not outlive its use in memory: the
// text is overwritten with zeros whenever the holder releases it, on every
// path, so a freed buffer never keeps a credential for the allocator to hand
// out again.

#include <string>
#include <string_view>

namespace tavik::subscription_runtime {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret& other) : text_(other.text_) {}
    Secret(Secret&& other) noexcept;
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { wipe(); }

    std::string_view expose() const { return text_; }
    bool empty() const { return text_.empty(); }
    // Zeroes the text now; the secret is empty afterwards.
    void wipe() noexcept;

    friend bool operator==(const Secret& a, const Secret& b) { return a.text_ == b.text_; }

private:
    std::string text_;
};

// Zeroes a buffer that held secret bytes, in a way the optimiser keeps.
void wipe_text(std::string& text) noexcept;

}  // namespace tavik::subscription_runtime
