#include "commands/media/file_facts.hpp"
#include "utils/json/value.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "audio/audio_source.hpp"
#include "media/probe.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "utils/log.hpp"

namespace tavik::commands::media::file_facts {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::media::file_facts";
constexpr std::chrono::milliseconds kAlphaProbeBound{2000};

runtime::Task<ipc::Answer> media_file_facts_call(const ipc::IpcCall& call) {
    auto paths = ipc::json_arg<std::vector<std::string>>(call, "paths");
    if (!paths) co_return ipc::message_failure(paths.error().message);
    auto include_alpha = ipc::json_arg<bool>(call, "includeAlpha");
    if (!include_alpha) co_return ipc::message_failure(include_alpha.error().message);
    // Without the application's runtime (a bare dispatcher) there is no alpha probe.
    auto runtime = ipc::state_arg<mlt::MltRuntime>(call, "mltRuntime");
    std::shared_ptr<const mlt::MltRuntime> probe_on = runtime ? std::move(*runtime) : nullptr;
    auto facts = co_await media_file_facts(std::move(probe_on), std::move(*paths), *include_alpha);
    co_return ipc::to_answer(facts);
}

}  // namespace

MediaFileFacts facts_for(const mlt::MltRuntime* runtime, const std::string& path, bool include_alpha) {
    MediaFileFacts facts{path, std::nullopt, std::nullopt};
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return facts;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return facts;
    facts.size_bytes = size;
    if (!include_alpha) return facts;
    if (runtime == nullptr) return facts;
    auto alpha = runtime->probe_video_has_alpha(path, kAlphaProbeBound);
    if (!alpha) {
        log::debug(kLogTarget, "media_file_facts: alpha probe failed",
                   {{"path", path}, {"error", alpha.error().message()}});
        return facts;
    }
    facts.has_alpha = *alpha;
    return facts;
}

runtime::Task<Result<std::vector<MediaFileFacts>>> media_file_facts(std::shared_ptr<const mlt::MltRuntime> runtime,
                                                                    std::vector<std::string> paths,
                                                                    bool include_alpha) {
    auto work = [runtime = std::move(runtime), paths = std::move(paths), include_alpha] {
        std::vector<MediaFileFacts> all;
        all.reserve(paths.size());
        for (const std::string& path : paths) all.push_back(facts_for(runtime.get(), path, include_alpha));
        return all;
    };
    auto joined = co_await audio_source::join_blocking(std::move(work));
    if (!joined) co_return std::unexpected(TavikError::io("media file facts task join failed: " + joined.error()));
    co_return std::move(*joined);
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "media_file_facts", &media_file_facts_call);
}

}  // namespace tavik::commands::media::file_facts

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::media::file_facts::MediaFileFacts);
