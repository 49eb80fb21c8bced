#include "graphic_edit_written_hook.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tavik::graphic_edit {

namespace {

struct Slot {
    std::shared_mutex mutex;
    std::shared_ptr<const WrittenHook> hook;  // guarded by mutex
};

Slot& slot() {
    static auto* s = new Slot;  // never destroyed: rewrites may run during exit
    return *s;
}

bool is_html(std::string_view path) {
    const std::string extension = std::filesystem::path(path).extension().native();
    if (extension.size() != 5) return false;
    constexpr std::string_view kHtml = ".html";
    for (std::size_t i = 0; i < 5; ++i) {
        char c = extension[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kHtml[i]) return false;
    }
    return true;
}

}  // namespace

void set_written_hook(WrittenHook hook) {
    auto next = hook ? std::make_shared<const WrittenHook>(std::move(hook)) : nullptr;
    std::shared_ptr<const WrittenHook> previous;
    {
        std::unique_lock lock(slot().mutex);
        previous = std::exchange(slot().hook, std::move(next));
    }
    // `previous` is dropped here, outside the lock: its captures may be
    // arbitrary.
}

void after_graphic_rewrite(std::string_view path, const std::optional<LiveRewrite>& live) {
    std::shared_ptr<const WrittenHook> hook;
    {
        std::shared_lock lock(slot().mutex);
        hook = slot().hook;
    }
    if (hook && is_html(path)) (*hook)(path, live);
}

std::optional<LiveRewrite> live_rewrite(std::string_view path, const html_composition::DocumentStamp& before,
                                        std::string_view old_text, std::string_view new_text) {
    const auto after = html_composition::document_stamp(std::filesystem::path(path));
    if (!after || *after == before) return std::nullopt;
    auto edit = graphic_document::live::live_edit(old_text, new_text);
    if (!edit) return std::nullopt;
    return LiveRewrite{std::move(*edit), before, *after};
}

}  // namespace tavik::graphic_edit
