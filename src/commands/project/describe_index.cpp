#include "commands/project/describe_index.hpp"
#include "utils/json/value.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "persistence/active_root.hpp"
#include "persistence/dirs.hpp"
#include "ipc/bind.hpp"
#include "ipc/dispatch.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::project::describe_index {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::describe_index";

fs::path describe_folder(const fs::path& root) { return root / ".tavik" / "describe"; }

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

runtime::Task<Result<void>> save_command(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                         std::string path, std::string description, std::vector<std::string> tags,
                                         std::optional<std::string> transcript) {
    const log::Span span(log::Level::info, std::string(kLogTarget), "save_media_describe", {{"path", path}});
    auto state = session->shared_state();
    const std::optional<std::string> root = co_await media_actions::active_project_root(*state);
    if (!root) co_return std::unexpected(TavikError::edit_rejected("No active project"));
    DescribeFields fields{description, tags, transcript};

    auto write = [root = fs::path(*root), media = fs::path(path), fields] {
        return write_describe(root, media, fields);
    };
    auto written = co_await runtime::spawn_blocking(std::move(write));
    if (!written) co_return std::unexpected(std::move(written.error()));
    auto read = [root = fs::path(*root), media = fs::path(path)] { return read_describe(root, media); };
    const std::optional<DescribeFields> saved = co_await runtime::spawn_blocking(std::move(read));
    if (saved) {
        auto cached = co_await state->project.media_by_id.write();
        for (auto& [id, item] : *cached) {
            if (utils::same_path_components(item.file_path, path)) apply_describe(item, *saved);
        }
    }
    const DescribeReadyPayload payload{path, std::move(description), std::move(tags), std::move(transcript)};
    if (auto text = json::to_text(payload)) {
        app->emit_all(kDescribeReadyEvent, nlohmann::json::parse(*text, nullptr, false));
    } else {
        log::warn(kLogTarget, "media describe event not sent", {{"error", text.error().to_string()}});
    }
    co_return Result<void>{};
}

}  // namespace

fs::path record_path(const fs::path& root, const fs::path& media) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(media, ec);
    const std::string& bytes = ec ? media.native() : canonical.native();
    return describe_folder(root) / (utils::blake3_hex(bytes) + ".json");
}

Fingerprint fingerprint(const fs::path& media) {
    struct ::stat info {};
    if (::stat(media.c_str(), &info) != 0) return {};
    Fingerprint out{static_cast<std::uint64_t>(info.st_size), 0};
    const std::int64_t seconds = info.st_mtim.tv_sec;
    const std::int64_t nanos = info.st_mtim.tv_nsec;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (seconds < 0 || nanos < 0) return out;
    if (seconds > (kMax - nanos) / 1'000'000'000) return out;
    out.mtime_ns = seconds * 1'000'000'000 + nanos;
    return out;
}

std::optional<DescribeFields> read_describe(const fs::path& root, const fs::path& media) {
    const auto text = read_whole(record_path(root, media));
    if (!text) return std::nullopt;
    auto record = json::from_text<DescribeRecord>(*text);
    if (!record || record->version != kDescribeVersion) return std::nullopt;
    const Fingerprint now = fingerprint(media);
    if (record->size != now.size || record->mtime_ns != now.mtime_ns) return std::nullopt;
    return DescribeFields{std::move(record->description), std::move(record->tags), std::move(record->transcript)};
}

Result<void> write_describe(const fs::path& root, const fs::path& media, const DescribeFields& fields) {
    auto lock = acquire_workspace_lifecycle_lock(root);
    if (!lock) return std::unexpected(std::move(lock.error()));
    std::error_code ec;
    fs::create_directories(describe_folder(root), ec);
    if (ec) return std::unexpected(TavikError::io(os_error_text(ec.value())));
    const Fingerprint now = fingerprint(media);
    const DescribeRecord record{kDescribeVersion, now.size, now.mtime_ns, fields.description, fields.tags,
                                fields.transcript};
    auto text = json::to_pretty_text(record);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    // Atomic, so a crash never leaves a torn record that reads as none; the
    // held workspace lock makes this the file's only writer.
    auto written = utils::write_bytes_atomic_blocking(record_path(root, media), *text, std::nullopt);
    if (!written) {
        const auto* io = written.error().as<utils::AtomicWriteError::Io>();
        if (io == nullptr) return std::unexpected(TavikError::serialization(written.error().to_string()));
        return std::unexpected(TavikError::io(os_error_text(io->source.value())));
    }
    return {};
}

void apply_describe(types::MediaItem& item, const DescribeFields& fields) {
    item.description = fields.description;
    item.tags = fields.tags;
    if (fields.transcript) item.transcript = fields.transcript;
}

void rekey_describe_record(const fs::path& root, const fs::path& old_media, const fs::path& new_media) {
    const fs::path from = record_path(root, old_media);
    const fs::path to = record_path(root, new_media);
    std::error_code ec;
    if (from == to || !fs::is_regular_file(fs::symlink_status(from, ec))) return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

Result<void> register_describe_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "save_media_describe", &save_command, ipc::arg::app("app"),
                             ipc::arg::session("state"), ipc::arg::json<std::string>("path"),
                             ipc::arg::json<std::string>("description"),
                             ipc::arg::json<std::vector<std::string>>("tags"),
                             ipc::arg::optional<std::string>("transcript"));
}

}  // namespace tavik::commands::project::describe_index

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::describe_index::DescribeRecord);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::describe_index::DescribeReadyPayload);
