#include "subscription_runtime/secret.hpp"

#include <openssl/crypto.h>

namespace tavik::subscription_runtime {

void wipe_text(std::string& text) noexcept {
    // The whole capacity: a shorter text may have left older bytes past its end.
    text.resize(text.capacity());
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void Secret::wipe() noexcept { wipe_text(text_); }

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        wipe();
        text_ = other.text_;
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

}  // namespace tavik::subscription_runtime
