#include "mlt_engine/frame_cache/source_identity_memo.hpp"

namespace tavik::mlt_engine {

std::optional<utils::Digest32> SourceIdentityMemo::find(const std::filesystem::path& path,
                                                        const SourceFileStamp& stamp) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(path.native());
    if (found == entries_.end() || !(found->second.stamp == stamp)) return std::nullopt;
    return found->second.identity;
}

void SourceIdentityMemo::remember(const std::filesystem::path& path, const SourceFileStamp& stamp,
                                  const utils::Digest32& identity) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries && !entries_.contains(path.native())) entries_.clear();
    entries_.insert_or_assign(path.native(), Entry{stamp, identity});
}

std::size_t SourceIdentityMemo::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

SourceIdentityMemo& source_identity_memo() {
    static SourceIdentityMemo memo;
    return memo;
}

}  // namespace tavik::mlt_engine
