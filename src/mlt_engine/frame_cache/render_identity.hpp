#pragma once
// The render identity: one digest over everything outside the frame
// descriptor that a render reads: the project's sequences and media items,
// the proxy and effects choices, and the content-and-metadata fingerprint of
// every media file the descriptor (nested sequences included) shows.
//
//   auto context = MltRenderIdentityContext::create(sequences, media_items, use_proxies, effects);
//   auto identity = context->identity_for(descriptor);   // reused for many frames

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "mlt_engine/frame_cache/frame_cache_key.hpp"
#include "preview/descriptor/descriptor_builder_type.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/hash.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine {

// An I/O-style failure: invalid data (depth limit, a missing nested
// sequence or active media, a descriptor that cannot be built, JSON that
// cannot be written) or the system's own error of a metadata read, open,
// seek or read.
struct IdentityError {
    enum class Kind : std::uint8_t { InvalidData, Os };
    Kind kind = Kind::InvalidData;
    std::error_code os;  // Os only
    std::string message;

    static IdentityError invalid_data(std::string message) { return {Kind::InvalidData, {}, std::move(message)}; }
    static IdentityError from_os(std::error_code code, std::string message) {
        return {Kind::Os, code, std::move(message)};
    }
    friend bool operator==(const IdentityError&, const IdentityError&) = default;
};

template <class T>
using IdentityResult = std::expected<T, IdentityError>;

// 128-bit integers (a GCC extension) for nanosecond times.
__extension__ typedef unsigned __int128 UInt128;
__extension__ typedef __int128 Int128;

// The six values of a file's metadata that its source identity depends on.
struct SourceFileStamp {
    std::uint64_t size = 0;
    UInt128 modified_ns = 0;  // 0 when unknown or before the epoch
    UInt128 created_ns = 0;
    Int128 changed_ns = 0;  // status change, seconds × 10^9 + nanoseconds
    // The full device number: Linux's is 64 bits wide, and cutting it to 32
    // could let two devices share a stamp.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The raw status-change parts, hashed as they are.
    std::int64_t changed_sec = 0;
    std::int64_t changed_nsec = 0;
    friend bool operator==(const SourceFileStamp&, const SourceFileStamp&) = default;
};

// Reads the stamp of `path`, following symbolic links.
IdentityResult<SourceFileStamp> read_source_stamp(const std::filesystem::path& path);

// The content-and-metadata fingerprint of one media file: its path, the
// stamp, and at most 64 KiB from its start and 64 KiB from its end.
IdentityResult<utils::Digest32> source_identity_with_metadata(const std::filesystem::path& path,
                                                              const SourceFileStamp& stamp);

struct CachedSourceIdentity {
    utils::Digest32 identity{};
    SourceFileStamp stamp;
    std::chrono::steady_clock::time_point checked_at;
};

// (sequence id, seconds inside it) of one nested layer.
using NestedVisit = std::pair<utils::Uuid, double>;

class MltRenderIdentityContext {
public:
    // Copies of the project state are taken over; every identity of the
    // context continues from one hasher that absorbed their JSON.
    static IdentityResult<MltRenderIdentityContext> create(std::vector<types::Sequence> sequences,
                                                           std::vector<types::MediaItem> media_items,
                                                           bool use_proxies, bool effects,
                                                           preview::descriptor::DescriptorBuilder builder = {});

    // Updates the source identity memo; a context is used by one thread at a
    // time (copy it to share).
    IdentityResult<RenderIdentity> identity_for(const preview::descriptor::FrameDescriptor& descriptor);

    // Adds the media ids `descriptor` shows, expanding nested layers once per
    // (sequence, time); deeper than 64 levels fails.
    IdentityResult<void> collect_active_media(const preview::descriptor::FrameDescriptor& descriptor,
                                              std::set<utils::Uuid>& active, std::set<NestedVisit>& visited,
                                              std::set<NestedVisit>& in_progress, std::uint32_t depth) const;

    const std::vector<types::Sequence>& sequences() const { return sequences_; }
    const std::vector<types::MediaItem>& media_items() const { return media_items_; }
    const std::map<utils::Uuid, std::filesystem::path>& media_paths() const { return media_paths_; }

private:
    MltRenderIdentityContext() = default;
    IdentityResult<utils::Digest32> source_identity(const utils::Uuid& media_id, const std::filesystem::path& path);

    std::vector<types::Sequence> sequences_;
    std::vector<types::MediaItem> media_items_;
    utils::Blake3 base_;
    std::map<utils::Uuid, std::filesystem::path> media_paths_;
    std::map<utils::Uuid, CachedSourceIdentity> source_cache_;
    // Builds nested sequences' descriptors; without one a nested layer fails.
    preview::descriptor::DescriptorBuilder builder_;

public:
    MltRenderIdentityContext(const MltRenderIdentityContext& other);
    MltRenderIdentityContext& operator=(const MltRenderIdentityContext& other);
    MltRenderIdentityContext(MltRenderIdentityContext&&) noexcept = default;
    MltRenderIdentityContext& operator=(MltRenderIdentityContext&&) noexcept = default;
};

// The identity of one descriptor through a fresh context.
IdentityResult<RenderIdentity> build_render_identity(const preview::descriptor::FrameDescriptor& descriptor,
                                                     const std::vector<types::Sequence>& sequences,
                                                     const std::vector<types::MediaItem>& media_items,
                                                     bool use_proxies, bool effects,
                                                     preview::descriptor::DescriptorBuilder builder = {});

}  // namespace tavik::mlt_engine
