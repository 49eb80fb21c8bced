#pragma once
// The process's memo of media file fingerprints, shared by every render
// identity: a ruler click builds a fresh identity each time, and reading and
// hashing 128 KiB of every file it shows would be paid on each click. An
// entry answers only while the file's stamp (size, times, device and inode,
// read anew by the caller each time) is the one it was taken under, the same
// rule a context's own memo follows, so a file rewritten, touched or replaced
// at its path is fingerprinted again.
//
//   if (auto known = memo.find(path, stamp)) return *known;
//   memo.remember(path, stamp, identity);

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "mlt_engine/frame_cache/render_identity.hpp"

namespace tavik::mlt_engine {

class SourceIdentityMemo {
public:
    // Entries kept before the memo starts again empty: more media files
    // than a project shows at once.
    static constexpr std::size_t kMaxEntries = 4096;

    // The fingerprint taken of `path` under exactly `stamp`, if any.
    std::optional<utils::Digest32> find(const std::filesystem::path& path, const SourceFileStamp& stamp) const;
    void remember(const std::filesystem::path& path, const SourceFileStamp& stamp, const utils::Digest32& identity);
    std::size_t size() const;

private:
    struct Entry {
        SourceFileStamp stamp;
        utils::Digest32 identity{};
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

// The one memo of the process.
SourceIdentityMemo& source_identity_memo();

}  // namespace tavik::mlt_engine
