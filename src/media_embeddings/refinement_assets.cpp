#include "media_embeddings/refinement_assets.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace tavik::media_embeddings::refinement_assets {

namespace {

struct Pinned {
    std::string_view name;
    std::string_view sha256;
    std::string_view bytes;
};
constexpr std::array<Pinned, 2> kPinned{{{MODEL, MODEL_SHA256, MODEL_BYTES}, {TEMPLATE, TEMPLATE_SHA256, TEMPLATE_BYTES}}};

struct Held {
    std::filesystem::path root;
    std::string text;
};

struct Store {
    std::mutex mutex;
    std::optional<Held> held;
};

Store& CERTIFICATES() {
    static Store* const store = new Store();
    return *store;
}

bool digit_string(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool proof_of(const nlohmann::json& proof, const Pinned& pinned) {
    if (!proof.is_object() || proof.size() != 2 || !proof.contains("sha256") || !proof.contains("identity")) {
        return false;
    }
    const auto& sha = proof["sha256"];
    if (!sha.is_string() || sha.get_ref<const std::string&>() != pinned.sha256) return false;
    const auto& identity = proof["identity"];
    if (identity.is_null()) return true;
    if (!identity.is_array() || identity.size() != 6) return false;
    if (!std::all_of(identity.begin(), identity.end(), digit_string)) return false;
    return identity[2].get_ref<const std::string&>() == pinned.bytes;
}

// Component by component, as paths rather than spellings: "a/./b/" is
// "a/b". Links are not followed; the runtime folder is always named alike.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto plain = [](const std::filesystem::path& p) {
        std::filesystem::path out;
        for (const auto& part : p) {
            if (part != "." && !part.empty()) out /= part;
        }
        return out;
    };
    return plain(a) == plain(b);
}

}  // namespace

bool well_formed(const nlohmann::json& value) {
    if (!value.is_object() || value.size() != kPinned.size()) return false;
    return std::all_of(kPinned.begin(), kPinned.end(), [&](const Pinned& pinned) {
        auto entry = value.find(std::string(pinned.name));
        return entry != value.end() && proof_of(*entry, pinned);
    });
}

std::optional<std::string> cached(const std::filesystem::path& root) {
    auto& store = CERTIFICATES();
    std::lock_guard lock(store.mutex);
    if (store.held && same_folder(store.held->root, root)) return store.held->text;
    return std::nullopt;
}

bool remember(const std::filesystem::path& root, const nlohmann::json& value) {
    auto& store = CERTIFICATES();
    std::lock_guard lock(store.mutex);
    store.held.reset();
    if (!well_formed(value)) return false;
    std::string text = value.dump();
    if (text.size() > kCertificateLimit) return false;
    store.held = Held{root, std::move(text)};
    return true;
}

void forget() {
    auto& store = CERTIFICATES();
    std::lock_guard lock(store.mutex);
    store.held.reset();
}

}  // namespace tavik::media_embeddings::refinement_assets
