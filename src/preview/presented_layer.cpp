#include "preview/presented_layer.hpp"

#include <atomic>
#include <utility>
#include <unordered_map>

namespace tavik::preview {

void Completion::presented(bool on_screen) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (auto sender = std::exchange(sender_, std::nullopt)) sender->set_value(on_screen);
}

void Completion::cancel() {
    std::lock_guard lock(mutex_);
    if (auto sender = std::exchange(sender_, std::nullopt)) sender->set_value(false);
}

namespace presentation {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Completion>> entries;  // guarded by mutex
};

Registry& registry() {
    static Registry* r = new Registry();  // lives until exit: views may go after static teardown
    return *r;
}

}  // namespace

std::uint64_t new_key() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

std::shared_ptr<Completion> take(std::uint64_t key) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(key);
    if (it == r.entries.end()) return nullptr;
    auto out = std::move(it->second);
    r.entries.erase(it);
    return out;
}

void forget(std::uint64_t key) {
    if (auto removed = take(key)) removed->cancel();
}

namespace {

// Registers `completion`, answering the one it replaced.
std::shared_ptr<Completion> put(std::uint64_t key, std::shared_ptr<Completion> completion) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.entries[key];
    return std::exchange(slot, std::move(completion));
}

// Removes the entry only while it is still this completion.
void remove_if_same(std::uint64_t key, const std::shared_ptr<Completion>& completion) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(key);
    if (it != r.entries.end() && it->second == completion) r.entries.erase(it);
}

}  // namespace

}  // namespace presentation

std::pair<PresentationWatch, std::future<bool>> PresentationWatch::watch(std::uint64_t key) {
    std::promise<bool> sender;
    std::future<bool> receiver = sender.get_future();
    auto completion = std::make_shared<Completion>(std::move(sender));
    if (auto replaced = presentation::put(key, completion)) replaced->cancel();
    return {PresentationWatch(std::move(completion), key), std::move(receiver)};
}

PresentationWatch& PresentationWatch::operator=(PresentationWatch&& other) noexcept {
    if (this != &other) {
        end();
        completion_ = std::move(other.completion_);
        key_ = other.key_;
    }
    return *this;
}

PresentationWatch::~PresentationWatch() { end(); }

void PresentationWatch::end() {
    if (!completion_) return;
    presentation::remove_if_same(key_, completion_);
    std::exchange(completion_, nullptr)->cancel();
}

}  // namespace tavik::preview
