#include "mlt_engine/frame_cache/render_identity.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "media_catalog/proxy.hpp"
#include "mlt_engine/frame_cache/source_identity_memo.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt_engine {

namespace {

using Clock = std::chrono::steady_clock;
namespace descriptor = preview::descriptor;

constexpr std::string_view kIdentityTag{"tavik-mlt-render-identity-v2\0", 29};
constexpr std::string_view kSourceTag{"tavik-mlt-source-identity-v2\0", 29};
constexpr std::uint64_t kEdgeBytes = 65536;
constexpr std::uint32_t kMaxNestingDepth = 64;
constexpr auto kFreshFor = std::chrono::milliseconds(100);

template <class T>
void absorb_le(utils::Blake3& hasher, T value) {
    const auto bits = static_cast<UInt128>(value);
    std::uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    hasher.update(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

IdentityError os_error(int code, const std::string& what, const std::filesystem::path& path) {
    return IdentityError::from_os(std::error_code(code, std::generic_category()),
                                  what + " " + path.string() + ": " + std::strerror(code));
}

UInt128 nanos_since_epoch(std::int64_t sec, std::uint32_t nsec) {
    if (sec < 0) return 0;
    return static_cast<UInt128>(sec) * 1000000000u + nsec;
}

// Reads exactly `size` bytes at the file's current position.
IdentityResult<void> read_exactly(int fd, std::uint8_t* out, std::size_t size, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno, "could not read", path));
        }
        if (n == 0) {
            return std::unexpected(IdentityError::from_os(std::make_error_code(std::errc::io_error),
                                                          "unexpected end of file in " + path.string()));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

IdentityResult<SourceFileStamp> read_source_stamp(const std::filesystem::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        return std::unexpected(os_error(errno, "could not read the metadata of", path));
    }
    SourceFileStamp stamp;
    stamp.size = st.stx_size;
    stamp.modified_ns = nanos_since_epoch(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    // File systems that keep no birth time leave it unknown: 0.
    if ((st.stx_mask & STATX_BTIME) != 0) stamp.created_ns = nanos_since_epoch(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    stamp.changed_sec = st.stx_ctime.tv_sec;
    stamp.changed_nsec = st.stx_ctime.tv_nsec;
    stamp.changed_ns = static_cast<Int128>(stamp.changed_sec) * 1000000000 + stamp.changed_nsec;
    stamp.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    stamp.inode = st.stx_ino;
    return stamp;
}

IdentityResult<utils::Digest32> source_identity_with_metadata(const std::filesystem::path& path,
                                                              const SourceFileStamp& stamp) {
    utils::Blake3 hasher;
    hasher.update(kSourceTag);
    const std::string& bytes = path.native();
    absorb_le<std::uint64_t>(hasher, bytes.size());
    hasher.update(bytes);
    absorb_le<std::uint64_t>(hasher, stamp.size);
    absorb_le<UInt128>(hasher, stamp.modified_ns);
    absorb_le<UInt128>(hasher, stamp.created_ns);
    absorb_le<std::int64_t>(hasher, static_cast<std::int64_t>(stamp.device));
    absorb_le<std::uint64_t>(hasher, stamp.inode);
    absorb_le<std::int64_t>(hasher, stamp.changed_sec);
    absorb_le<std::int64_t>(hasher, stamp.changed_nsec);

    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(os_error(errno, "could not open", path));
    std::vector<std::uint8_t> buffer(kEdgeBytes);
    const std::uint64_t head = std::min(stamp.size, kEdgeBytes);
    absorb_le<std::uint64_t>(hasher, head);
    if (auto r = read_exactly(file.fd, buffer.data(), head, path); !r) return std::unexpected(r.error());
    hasher.update(std::span<const std::uint8_t>(buffer.data(), head));
    if (stamp.size > kEdgeBytes) {
        if (::lseek(file.fd, static_cast<off_t>(stamp.size - kEdgeBytes), SEEK_SET) < 0) {
            return std::unexpected(os_error(errno, "could not seek in", path));
        }
        if (auto r = read_exactly(file.fd, buffer.data(), kEdgeBytes, path); !r) return std::unexpected(r.error());
        hasher.update(std::span<const std::uint8_t>(buffer.data(), kEdgeBytes));
    }
    return hasher.finish();
}

// ---- context --------------------------------------------------------------------

MltRenderIdentityContext::MltRenderIdentityContext(const MltRenderIdentityContext& other)
    : sequences_(other.sequences_),
      media_items_(other.media_items_),
      base_(other.base_.clone()),
      media_paths_(other.media_paths_),
      source_cache_(other.source_cache_),
      builder_(other.builder_) {}

MltRenderIdentityContext& MltRenderIdentityContext::operator=(const MltRenderIdentityContext& other) {
    if (this != &other) *this = MltRenderIdentityContext(other);
    return *this;
}

IdentityResult<MltRenderIdentityContext> MltRenderIdentityContext::create(
    std::vector<types::Sequence> sequences, std::vector<types::MediaItem> media_items, bool use_proxies,
    bool effects, descriptor::DescriptorBuilder builder) {
    // The length goes before the text, so the text is written whole first.
    std::string text = "[";
    if (auto r = json::append_text(text, sequences); !r) return std::unexpected(IdentityError::invalid_data(r.error().to_string()));
    text += ',';
    if (auto r = json::append_text(text, media_items); !r) return std::unexpected(IdentityError::invalid_data(r.error().to_string()));
    text += ']';

    MltRenderIdentityContext context;
    context.base_.update(kIdentityTag);
    const std::uint8_t flags[2] = {static_cast<std::uint8_t>(use_proxies), static_cast<std::uint8_t>(effects)};
    context.base_.update(std::span<const std::uint8_t>(flags, 2));
    absorb_le<std::uint64_t>(context.base_, text.size());
    context.base_.update(text);

    for (const types::MediaItem& item : media_items) {
        auto proxy = proxy::preview_proxy_path(item, use_proxies);
        context.media_paths_.insert_or_assign(item.id, std::filesystem::path(proxy ? *proxy : item.file_path));
    }
    context.sequences_ = std::move(sequences);
    context.media_items_ = std::move(media_items);
    context.builder_ = std::move(builder);
    return context;
}

IdentityResult<void> MltRenderIdentityContext::collect_active_media(const descriptor::FrameDescriptor& frame,
                                                                    std::set<utils::Uuid>& active,
                                                                    std::set<NestedVisit>& visited,
                                                                    std::set<NestedVisit>& in_progress,
                                                                    std::uint32_t depth) const {
    if (depth > kMaxNestingDepth) {
        return std::unexpected(IdentityError::invalid_data("nested sequence depth exceeds cache identity limit"));
    }
    for (const descriptor::DescriptorLayer& layer : frame.layers) {
        if (const auto* media = std::get_if<descriptor::MediaLayerSpec>(&layer)) {
            active.insert(media->media_ref);
            continue;
        }
        const auto* nested = std::get_if<descriptor::NestedLayer>(&layer);
        if (nested == nullptr) continue;
        const NestedVisit visit{nested->nested.sub_id, nested->nested.sub_time.to_seconds()};
        if (in_progress.contains(visit)) continue;       // a nesting cycle
        if (!visited.insert(visit).second) continue;     // expanded once per identity
        const auto sequence = std::ranges::find(sequences_, visit.first, &types::Sequence::id);
        if (sequence == sequences_.end()) {
            return std::unexpected(
                IdentityError::invalid_data("nested sequence " + visit.first.to_string() + " is missing"));
        }
        if (!builder_) {
            return std::unexpected(IdentityError::invalid_data("no frame descriptor builder for nested sequence " +
                                                               visit.first.to_string()));
        }
        auto built = builder_(*sequence, sequences_, media_items_, frame.edit_version, 0, visit.second, true);
        if (!built) return std::unexpected(IdentityError::invalid_data(built.error().to_string()));
        in_progress.insert(visit);
        auto deeper = collect_active_media(*built, active, visited, in_progress, depth + 1);
        in_progress.erase(visit);
        if (!deeper) return deeper;
    }
    return {};
}

IdentityResult<utils::Digest32> MltRenderIdentityContext::source_identity(const utils::Uuid& media_id,
                                                                          const std::filesystem::path& path) {
    const auto now = Clock::now();
    const auto cached = source_cache_.find(media_id);
    if (cached != source_cache_.end() && now - cached->second.checked_at < kFreshFor) return cached->second.identity;
    auto stamp = read_source_stamp(path);
    if (!stamp) return std::unexpected(stamp.error());
    if (cached != source_cache_.end() && cached->second.stamp == *stamp) {
        cached->second.checked_at = now;
        return cached->second.identity;
    }
    // Another identity may have fingerprinted the file under this very stamp.
    std::optional<utils::Digest32> identity = source_identity_memo().find(path, *stamp);
    if (!identity) {
        auto read = source_identity_with_metadata(path, *stamp);
        if (!read) return std::unexpected(read.error());
        identity = *read;
        source_identity_memo().remember(path, *stamp, *identity);
    }
    source_cache_.insert_or_assign(media_id, CachedSourceIdentity{*identity, *stamp, now});
    return *identity;
}

IdentityResult<RenderIdentity> MltRenderIdentityContext::identity_for(const descriptor::FrameDescriptor& frame) {
    std::set<utils::Uuid> active;  // ordered by the 16 id bytes
    std::set<NestedVisit> visited;
    std::set<NestedVisit> in_progress;
    if (auto r = collect_active_media(frame, active, visited, in_progress, 0); !r) return std::unexpected(r.error());
    utils::Blake3 hasher = base_.clone();
    for (const utils::Uuid& id : active) {
        hasher.update(std::span<const std::uint8_t>(id.bytes()));
        const auto path = media_paths_.find(id);
        if (path == media_paths_.end()) {
            return std::unexpected(IdentityError::invalid_data("active media " + id.to_string() + " is missing"));
        }
        auto source = source_identity(id, path->second);
        if (!source) return std::unexpected(source.error());
        hasher.update(std::span<const std::uint8_t>(*source));
    }
    return hasher.finish();
}

IdentityResult<RenderIdentity> build_render_identity(const descriptor::FrameDescriptor& frame,
                                                     const std::vector<types::Sequence>& sequences,
                                                     const std::vector<types::MediaItem>& media_items,
                                                     bool use_proxies, bool effects,
                                                     descriptor::DescriptorBuilder builder) {
    auto context = MltRenderIdentityContext::create(sequences, media_items, use_proxies, effects, std::move(builder));
    if (!context) return std::unexpected(context.error());
    return context->identity_for(frame);
}

}  // namespace tavik::mlt_engine
