#pragma once
// A debounced file-system watcher over inotify.
//
// Folders are watched one inotify watch each; a recursive watch also watches
// every folder below it, and folders that appear later (created or moved in)
// are added as they are seen. Raw events are gathered into batches: a batch
// opens with the first event and is handed to the handler, on the watcher's
// own delivery thread, one debounce window later. Within a batch the events
// of one path are merged (a creation swallows later modifications, repeated
// modifications become one, a removal drops earlier modifications), and the
// two halves of a rename inside the watched folders are paired by their
// inotify cookie into one name-change event carrying both paths.
//
// Dropping the watcher removes its watches and joins its thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavik::platform {

enum class FsEventKind : std::uint8_t {
    Create,
    Modify,
    Remove,
    Other,  // anything unclassified; listeners drop it
};

// What a modification changed.
enum class FsModifyKind : std::uint8_t {
    None,      // not a modification
    Data,      // content written
    Metadata,  // permissions, times, ownership
    Name,      // renamed: one event holds the old and the new path when both are known
};

struct FsEvent {
    FsEventKind kind = FsEventKind::Other;
    FsModifyKind modify = FsModifyKind::None;
    std::vector<std::filesystem::path> paths;  // absolute, under a watched folder
    std::chrono::steady_clock::time_point time{};  // when the watcher first saw it
};

// One delivery: either events or, when inotify failed (for example its
// queue overflowed and changes were lost), the errors alone.
struct FsBatch {
    std::vector<FsEvent> events;
    std::vector<std::string> errors;
};

enum class WatchMode : std::uint8_t { Recursive, NonRecursive };

// Adds one raw change to a batch under construction, merging it with what
// the batch already holds for the same single path. Exposed so that the
// merging rules can be tested without a kernel.
void merge_into_batch(std::vector<FsEvent>& batch, FsEvent event);

class FsWatcher {
public:
    using Handler = std::function<void(FsBatch)>;

    // Starts the delivery thread. The error is the system's message.
    static std::expected<std::unique_ptr<FsWatcher>, std::string> create(std::chrono::milliseconds debounce,
                                                                         Handler handler);

    FsWatcher(const FsWatcher&) = delete;
    FsWatcher& operator=(const FsWatcher&) = delete;
    ~FsWatcher();

    // Watches a folder; Recursive also watches every folder below it (not
    // following symbolic links) and every folder that appears there later.
    // Watching a folder twice is harmless. The error is the system's
    // message, with the path.
    std::expected<void, std::string> watch(const std::filesystem::path& folder, WatchMode mode);

private:
    struct Impl;
    explicit FsWatcher(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;  // shared with the delivery thread
};

}  // namespace tavik::platform
