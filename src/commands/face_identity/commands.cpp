#include "commands/face_identity/commands.hpp"

#include <nlohmann/json.hpp>

#include "face_identity/frames.hpp"
#include "face_identity/runtime.hpp"
#include "face_identity/verdict.hpp"
#include "ipc/bind.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/json/value.hpp"
#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::face_identity {

namespace fs = std::filesystem;
namespace fi = tavik::face_identity;

Result<Locations> locations(const platform::AppHandle&) {
    auto data = utils::data_dir();
    if (!data) return std::unexpected(TavikError::internal(data.error().to_string()));
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(TavikError::internal(cache.error().to_string()));
    return Locations{*data / "face-identity", *cache / "face-identity"};
}

void prune_old_crops(const fs::path& crops_folder) { prune_old_crops_at(crops_folder, fs::file_time_type::clock::now()); }

void prune_old_crops_at(const fs::path& crops_folder, fs::file_time_type now) {
    std::error_code ec;
    fs::directory_iterator entries(crops_folder, ec);
    if (ec) return;
    for (const auto& entry : entries) {
        std::error_code entry_ec;
        const auto modified = fs::last_write_time(entry.path(), entry_ec);
        if (entry_ec || modified > now) continue;
        if (now - modified > kCropsKept) fs::remove_all(entry.path(), entry_ec);
    }
}

std::string readable_picture(const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(canonical, ec) || ec) return std::string();
    return canonical.string();
}

runtime::Task<Result<nlohmann::json>> face_identity_status(platform::AppHandle* app) {
    auto where = locations(*app);
    if (!where) co_return std::unexpected(where.error());
    auto usable = [folder = where->runtime] { return fi::runtime::usable(folder); };
    const bool ready = co_await runtime::spawn_blocking(std::move(usable));
    co_return nlohmann::json{{"ready", ready}};
}

runtime::Task<Result<nlohmann::json>> face_identity_prepare(platform::AppHandle* app) {
    auto where = locations(*app);
    if (!where) co_return std::unexpected(where.error());
    auto prepared = co_await fi::runtime::prepare(where->runtime);
    if (!prepared) co_return std::unexpected(prepared.error().to_tavik());
    auto is_ready = [folder = where->runtime] { return fi::runtime::ready(folder); };
    const bool ready = co_await runtime::spawn_blocking(std::move(is_ready));
    co_return nlohmann::json{{"ready", ready}};
}

runtime::Task<Result<nlohmann::json>> face_identity_check(platform::AppHandle* app,
                                                          std::shared_ptr<mlt::MltRuntime> mlt_runtime,
                                                          std::vector<std::string> references, std::string target) {
    auto where = locations(*app);
    if (!where) co_return std::unexpected(where.error());
    // Only regular files reach the worker: a FIFO or a device in a path
    // from the page would hang or feed it; a failing reference keeps its
    // place empty and so yields no face, as an unreadable picture does.
    auto checked = [references = std::move(references), target] {
        std::vector<std::string> readable;
        for (const auto& reference : references) readable.push_back(readable_picture(reference));
        return std::pair{std::move(readable), readable_picture(target)};
    };
    auto [pictures, take] = co_await runtime::spawn_blocking(std::move(checked));
    if (take.empty()) {
        co_return std::unexpected(fi::FaceIdentityError::take("not a readable file: " + target).to_tavik());
    }
    auto taken = co_await fi::frames::take_frames(mlt_runtime, where->cache, take);
    if (!taken) co_return std::unexpected(taken.error().to_tavik());
    const fs::path crops = where->cache / "crops";
    auto prune = [crops] { prune_old_crops(crops); };
    co_await runtime::spawn_blocking(std::move(prune));
    std::vector<std::string> frame_paths;
    for (const auto& frame : taken->frames) frame_paths.push_back(frame.string());
    auto scores = co_await fi::runtime::score(where->runtime, std::move(pictures), std::move(frame_paths),
                                              crops / utils::Uuid::v4().to_string());
    if (!scores) co_return std::unexpected(scores.error().to_tavik());
    auto report = fi::verdict::judge(scores->reference_faces, scores->frames);
    if (report.decisive && report.decisive->reference) {
        for (const auto& reference : scores->references) {
            if (reference.source != *report.decisive->reference) continue;
            report.reference_crop = reference.crop;
            break;
        }
    }
    if (report.decisive && report.decisive->frame < taken->times.size()) {
        report.time_seconds = taken->times[report.decisive->frame];
    }
    auto answer = json::to_value(report);
    if (!answer) co_return std::unexpected(TavikError::internal(answer.error().to_string()));
    co_return std::move(*answer);
}

Result<void> register_face_identity_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto r = ipc::bind_command(dispatcher, "face_identity_status", &face_identity_status, ipc::arg::app("app")); !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "face_identity_prepare", &face_identity_prepare, ipc::arg::app("app"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "face_identity_check", &face_identity_check, ipc::arg::app("app"),
                             ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                             ipc::arg::json<std::vector<std::string>>("references"),
                             ipc::arg::json<std::string>("target"));
}

}  // namespace tavik::commands::face_identity
