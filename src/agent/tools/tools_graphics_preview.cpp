#include "agent/tools/tools_graphics_preview.hpp"

#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>

#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::tools_graphics_preview {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::agent_tools::tools_graphics_preview";

struct Kept {
    std::string id;
    std::vector<std::uint8_t> bytes;
};

struct Registry {
    std::mutex mutex;
    std::deque<Kept> pictures;
    std::size_t bytes = 0;
};

Registry& registry() {
    static Registry* shared = new Registry();  // lives until exit, past static destructors
    return *shared;
}

bool is_jpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// A copy for a person to look at, named by the time of day and the id.
void write_copy(const std::string& id, std::span<const std::uint8_t> bytes) {
    const char* folder = std::getenv("TAVIK_AGENT_PREVIEW_DIR");
    if (folder == nullptr || *folder == '\0') return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H%M%S", &local);
    const std::filesystem::path path =
        std::filesystem::path(folder) / (std::string(stamp) + "-" + id + (is_jpeg(bytes) ? ".jpg" : ".png"));
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = utils::write_bytes_atomic_blocking(path, data, std::nullopt); !written) {
        log::warn(kLogTarget, "agent preview copy failed", {{"path", path.string()}, {"error", written.error().to_string()}});
    }
}

}  // namespace

std::optional<std::string> keep_preview_png(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kRegistryBytes) return std::nullopt;
    std::string id = "graphic-preview-" + utils::Uuid::v4().to_string();
    {
        Registry& r = registry();
        std::lock_guard held(r.mutex);
        while (!r.pictures.empty() && r.bytes + bytes.size() > kRegistryBytes) {
            r.bytes -= r.pictures.front().bytes.size();
            r.pictures.pop_front();
        }
        r.pictures.push_back({id, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
        r.bytes += bytes.size();
    }
    write_copy(id, bytes);
    return id;
}

std::optional<std::vector<std::uint8_t>> kept_preview(const std::string& id) {
    Registry& r = registry();
    std::lock_guard held(r.mutex);
    for (const Kept& kept : r.pictures) {
        if (kept.id == id) return kept.bytes;
    }
    return std::nullopt;
}

}  // namespace tavik::commands::agent_tools::tools_graphics_preview
