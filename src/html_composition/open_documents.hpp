#pragma once
// The open pages of a compositions host, one per graphic file, each tagged
// with the version of the file it was opened from. Keeping a page for a
// version already open hands back the open one; a new version replaces the
// old page. Past `capacity` entries the least recently used one goes.
// Not synchronised: the host keeps it behind its own lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "html_composition/engine.hpp"

namespace tavik::html_composition {

template <class Page>
class OpenDocuments {
public:
    explicit OpenDocuments(std::size_t capacity) : capacity_(capacity) {}

    // The open page of this path and stamp (both stamps absent counts as the
    // same version), else `page`, stored for the path.
    std::shared_ptr<Page> keep(const std::filesystem::path& path, const std::optional<DocumentStamp>& stamp,
                               std::shared_ptr<Page> page) {
        const std::uint64_t now = advance();
        if (auto found = entries_.find(path); found != entries_.end() && found->second.stamp == stamp) {
            found->second.last_use = now;
            return found->second.page;
        }
        entries_.insert_or_assign(path, Entry{stamp, page, now});
        if (entries_.size() > capacity_) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->second.last_use < oldest->second.last_use) oldest = it;
            }
            entries_.erase(oldest);
        }
        return page;
    }

    // The page open for the path and stamp, marked as used; none otherwise.
    std::shared_ptr<Page> find(const std::filesystem::path& path, const std::optional<DocumentStamp>& stamp) {
        auto found = entries_.find(path);
        if (found == entries_.end() || found->second.stamp != stamp) return nullptr;
        found->second.last_use = advance();
        return found->second.page;
    }

    // Drops the path's page, whatever its version; the page it held, if any.
    std::shared_ptr<Page> remove(const std::filesystem::path& path) {
        auto found = entries_.find(path);
        if (found == entries_.end()) return nullptr;
        auto page = std::move(found->second.page);
        entries_.erase(found);
        return page;
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }
    bool contains(const std::filesystem::path& path) const { return entries_.contains(path); }

    template <class F>
    void for_each(F&& visit) const {
        for (const auto& [path, entry] : entries_) visit(path, entry.page);
    }

private:
    struct Entry {
        std::optional<DocumentStamp> stamp;
        std::shared_ptr<Page> page;
        std::uint64_t last_use = 0;
    };

    std::uint64_t advance() {
        if (tick_ != std::numeric_limits<std::uint64_t>::max()) ++tick_;
        return tick_;
    }

    std::size_t capacity_;
    std::uint64_t tick_ = 0;
    std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace tavik::html_composition
