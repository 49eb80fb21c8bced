#pragma once
// Which form a synced media item travels in: small media as originals, a
// large video as its poster and proxy unless the user asked for its
// original on this device (a want, held for the process).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/collab_media.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::project_sync_media_plan {

// 200,000,000 bytes: larger videos travel as poster and proxy.
inline constexpr std::uint64_t kLargeVideoBytes = 200'000'000;
// The limit the plan applies; tests lower it instead of writing 200 MB.
std::uint64_t large_video_bytes();
void set_large_video_bytes(std::uint64_t bytes);

namespace want {
struct OriginalRequested {
    friend bool operator==(const OriginalRequested&, const OriginalRequested&) = default;
};
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace want
using Want = std::variant<want::OriginalRequested, want::Failed>;

void set_want(const utils::Uuid& project_id, const utils::Uuid& media_id, std::optional<Want> value);
std::map<utils::Uuid, Want> wants_of(const utils::Uuid& project_id);

struct LocalFacts {
    std::string content_hash;
    std::uint64_t size = 0;
};

namespace plan {
struct Original {};
struct ShareDerivatives {
    std::string content_hash;
    std::vector<std::string> keys;  // poster, proxy: those the server lacks
};
struct BringDerivatives {
    std::string content_hash;
    std::vector<server::collab_media::MediaEntry> entries;  // the server's poster and proxy
};
}  // namespace plan
using OriginalPlan = std::variant<plan::Original, plan::ShareDerivatives, plan::BringDerivatives>;

// The large-video rule: strictly more than large_video_bytes(), a video by
// its path with a width and a positive duration.
OriginalPlan plan_original(const types::MediaItem& item, const std::string& media_key,
                           const std::optional<LocalFacts>& local,
                           const std::vector<server::collab_media::MediaEntry>& entries,
                           const std::optional<Want>& item_want);

}  // namespace tavik::commands::project::project_sync_media_plan
