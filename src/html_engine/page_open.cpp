#include "html_engine/page_open.hpp"

#include "html_engine/page.hpp"

namespace tavik::html_page_open {

void OpeningPage::release() {
    PageOpens* opens = std::exchange(opens_, nullptr);
    if (!opens) return;
    {
        std::lock_guard lock(opens->opening_mutex);
        opens->opening.erase(path_);
    }
    opens->opened.notify_all();
}

PageResult PageLoad::publish(Pages& pages, PagePtr page) const {
    {
        std::lock_guard lock(pages.mutex);
        // Lock order: pages, then epochs, so an invalidation made before
        // this point is always seen.
        if (resource_epoch(*opens, path) == epoch) return pages.table.keep(path, stamp, std::move(page));
    }
    // The stale page closes its composition outside the lock.
    page.reset();
    return std::unexpected(FrameRenderError::failed("graphic resources changed while opening"));
}

PageResult get_or_open(PageOpens& opens, const fs::path& path, const Checks& checks, const Loader& loader) {
    auto checked = [&](const Stamp& stamp) -> std::optional<PageResult> {
        if (auto why = checks.refused(path, stamp)) return PageResult(std::unexpected(std::move(*why)));
        if (auto page = checks.cached(path, stamp)) return PageResult(std::move(page));
        return std::nullopt;
    };
    for (;;) {
        if (auto answer = checked(html_composition::document_stamp(path))) return std::move(*answer);
        std::unique_lock lock(opens.opening_mutex);
        if (opens.opening.insert(path).second) {
            lock.unlock();
            OpeningPage claim(opens, path);
            PageLoad load{path, resource_epoch(opens, path), html_composition::document_stamp(path), &opens};
            // Another caller may have published the page meanwhile.
            if (auto answer = checked(load.stamp)) return std::move(*answer);
            return loader(path, load);
        }
        opens.opened.wait(lock, [&] { return !opens.opening.contains(path); });
    }
}

std::uint64_t resource_epoch(PageOpens& opens, const fs::path& path) {
    std::lock_guard lock(opens.epochs_mutex);
    auto found = opens.epochs.find(path);
    return found == opens.epochs.end() ? 0 : found->second;
}

void bump_resource_epoch(PageOpens& opens, const fs::path& path) {
    std::lock_guard lock(opens.epochs_mutex);
    ++opens.epochs[path];
}

bool fence(PageOpens& opens, const fs::path& path) {
    std::lock_guard lock(opens.opening_mutex);
    return opens.opening.insert(path).second;
}

}  // namespace tavik::html_page_open
