#include "commands/ffmpeg_guard.hpp"
#include "utils/json/value.hpp"

#include <memory>
#include <vector>

#include "ipc/bind.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::ffmpeg_guard {

FfmpegStatus ffmpeg_status(const std::string& version, const mlt::RepositoryInventory& inventory) {
    std::vector<std::string> missing;
    if (!inventory.producers.contains("avformat")) missing.emplace_back("producer:avformat");
    if (!inventory.consumers.contains("avformat")) missing.emplace_back("consumer:avformat");
    FfmpegStatus status;
    status.available = missing.empty();
    status.version = "MLT " + version;
    if (!missing.empty()) {
        std::string joined;
        for (const std::string& name : missing) joined += (joined.empty() ? "" : ", ") + name;
        status.error = "missing MLT media services: " + joined;
    }
    return status;
}

FfmpegStatus check_ffmpeg_available(const mlt::MltRuntime& runtime) {
    return ffmpeg_status(runtime.version(), runtime.inventory());
}

namespace {

FfmpegStatus check_command(std::shared_ptr<mlt::MltRuntime> runtime) { return check_ffmpeg_available(*runtime); }

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "check_ffmpeg_available", &check_command,
                             ipc::arg::state<mlt::MltRuntime>("mltRuntime"));
}

}  // namespace tavik::commands::ffmpeg_guard

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::ffmpeg_guard::FfmpegStatus);
