#pragma once
// Opening a host's page once, however many threads ask for it at the same
// time: the first caller claims the path and opens it while the others
// wait for the claim to go and then find the page it published. Every path
// also has a resource epoch that invalidation raises, and a page loaded
// under an older epoch is discarded instead of published, since its
// resources changed while it loaded.
//
//   auto page = get_or_open(opens, path, checks, [&](auto& path, const PageLoad& load) {
//       return load.publish(pages, Page::make(...));
//   });

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "html_composition/engine.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/open_documents.hpp"

namespace tavik::html_engine_host {
class Page;
}

namespace tavik::html_page_open {

namespace fs = std::filesystem;
using html_composition_frames::FrameRenderError;
using Stamp = std::optional<html_composition::DocumentStamp>;
using PagePtr = std::shared_ptr<html_engine_host::Page>;
using PageResult = std::expected<PagePtr, FrameRenderError>;

// A host's open pages behind their lock.
struct Pages {
    explicit Pages(std::size_t capacity) : table(capacity) {}
    std::mutex mutex;
    html_composition::OpenDocuments<html_engine_host::Page> table;  // guarded by mutex
};

struct PageOpens {
    std::mutex opening_mutex;
    // Paths being opened, or fenced for an in-place rewrite.
    std::set<fs::path> opening;  // guarded by opening_mutex
    // Notified whenever a path leaves `opening`.
    std::condition_variable opened;
    std::mutex epochs_mutex;
    std::map<fs::path, std::uint64_t> epochs;  // guarded by epochs_mutex
};

// A claimed or fenced path; releasing it wakes everyone waiting on the path.
class OpeningPage {
public:
    OpeningPage(PageOpens& opens, fs::path path) : opens_(&opens), path_(std::move(path)) {}
    OpeningPage(OpeningPage&& other) noexcept : opens_(std::exchange(other.opens_, nullptr)), path_(other.path_) {}
    OpeningPage(const OpeningPage&) = delete;
    OpeningPage& operator=(const OpeningPage&) = delete;
    OpeningPage& operator=(OpeningPage&&) = delete;
    ~OpeningPage() { release(); }
    void release();

private:
    PageOpens* opens_;
    fs::path path_;
};

// What an opener hands to the loader, and the loader to `publish`.
struct PageLoad {
    fs::path path;
    std::uint64_t epoch = 0;  // read when the opening began
    Stamp stamp;              // read after the path was claimed
    PageOpens* opens = nullptr;

    // The page the table keeps: an open page of the same stamp wins over
    // `page`. "graphic resources changed while opening" when the path was
    // invalidated since the load began.
    PageResult publish(Pages& pages, PagePtr page) const;
};

// The host's checks, asked before every open with the path's current stamp.
struct Checks {
    std::function<std::optional<FrameRenderError>(const fs::path&, const Stamp&)> refused;
    std::function<PagePtr(const fs::path&, const Stamp&)> cached;
};
using Loader = std::function<PageResult(const fs::path&, const PageLoad&)>;

// The refusal, the cached page, or the loader's result; only one caller at
// a time runs the loader for a path.
PageResult get_or_open(PageOpens& opens, const fs::path& path, const Checks& checks, const Loader& loader);

// The path's epoch; 0 when it was never raised.
std::uint64_t resource_epoch(PageOpens& opens, const fs::path& path);
void bump_resource_epoch(PageOpens& opens, const fs::path& path);

// Claims the path when nobody holds it; the caller releases a successful
// fence with an OpeningPage.
bool fence(PageOpens& opens, const fs::path& path);

}  // namespace tavik::html_page_open
