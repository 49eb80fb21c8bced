// How one batch of the file-system watcher merges the raw changes of a path.

#include <algorithm>

#include "platform/fs_watcher.hpp"

namespace tavik::platform {

namespace {

bool single(const FsEvent& event, const std::filesystem::path& path) {
    return event.paths.size() == 1 && event.paths.front() == path;
}

bool content_or_metadata(const FsEvent& event) {
    return event.kind == FsEventKind::Modify &&
           (event.modify == FsModifyKind::Data || event.modify == FsModifyKind::Metadata);
}

}  // namespace

void merge_into_batch(std::vector<FsEvent>& batch, FsEvent event) {
    if (event.kind == FsEventKind::Other || event.paths.empty()) return;
    // Renames carry both names and stay as they came.
    if (event.paths.size() != 1) {
        batch.push_back(std::move(event));
        return;
    }
    const std::filesystem::path& path = event.paths.front();
    const auto last = std::find_if(batch.rbegin(), batch.rend(), [&](const FsEvent& e) { return single(e, path); });
    const FsEvent* previous = last == batch.rend() ? nullptr : &*last;
    switch (event.kind) {
        case FsEventKind::Create:
            if (previous && previous->kind == FsEventKind::Create) return;
            break;
        case FsEventKind::Modify:
            // A new file's writes are part of its creation; repeated writes
            // are one change.
            if (content_or_metadata(event) && previous &&
                (previous->kind == FsEventKind::Create || content_or_metadata(*previous))) {
                return;
            }
            break;
        case FsEventKind::Remove:
            if (previous && previous->kind == FsEventKind::Remove) return;
            // What was written to a file that is gone no longer matters.
            std::erase_if(batch, [&](const FsEvent& e) { return single(e, path) && content_or_metadata(e); });
            break;
        case FsEventKind::Other:
            return;
    }
    batch.push_back(std::move(event));
}

}  // namespace tavik::platform
