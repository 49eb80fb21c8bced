#include "commands/project/project_card_thumbnail.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "persistence/active_root.hpp"
#include "persistence/project_support.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "types/project_model/ids.hpp"
#include "utils/atomic_write.hpp"
#include "utils/base64.hpp"
#include "utils/no_links.hpp"
#include "utils/png_decode.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::project::project_card_thumbnail {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

fs::path thumbnails_dir(const fs::path& root) { return root / ".tavik" / "cache" / "thumbnails"; }

bool has_png_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png";
}

}  // namespace

fs::path card_path(const fs::path& root) { return root / ".tavik" / "cache" / "project-card.png"; }

Result<void> validate_project_card_png(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxCardBytes) {
        return std::unexpected(TavikError::edit_rejected("Project thumbnail must be between 1 byte and 4 MiB"));
    }
    if (bytes.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
        return std::unexpected(TavikError::edit_rejected("Project thumbnail must be a PNG image"));
    }
    auto size = utils::decode_png_size(bytes);
    if (!size) {
        return std::unexpected(TavikError::edit_rejected("Project thumbnail is a corrupt PNG image: " + size.error()));
    }
    if (size->width < 2 || size->height < 2) {
        return std::unexpected(TavikError::edit_rejected("Project thumbnail must be larger than 1\u00D71 pixels"));
    }
    return {};
}

Result<std::vector<std::uint8_t>> decode_project_card_png(std::string_view text) {
    if (text.starts_with(kDataUrlPrefix)) text.remove_prefix(kDataUrlPrefix.size());
    auto bytes = utils::base64_decode_strict(text);
    if (!bytes) return std::unexpected(TavikError::edit_rejected("Invalid project thumbnail base64: " + bytes.error()));
    if (auto valid = validate_project_card_png(*bytes); !valid) return std::unexpected(std::move(valid.error()));
    return std::move(*bytes);
}

bool has_card_dimensions(const fs::path& path) {
    // Read within the card limit, so a huge stray file is refused unread.
    auto bytes = utils::read_file_bytes(path, kMaxCardBytes);
    if (!bytes) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return validate_project_card_png(std::span<const std::uint8_t>(data, bytes->size())).has_value();
}

std::optional<fs::path> find_project_card_thumbnail(const fs::path& root) {
    std::error_code ec;
    const fs::path card = card_path(root);
    if (fs::is_regular_file(card, ec) && has_card_dimensions(card)) return card;

    struct Candidate {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Candidate> candidates;
    fs::directory_iterator it(thumbnails_dir(root), ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_error;
        if (!it->is_regular_file(entry_error) || entry_error || !has_png_extension(it->path())) continue;
        fs::file_time_type modified = it->last_write_time(entry_error);
        // An unreadable time counts as the epoch: oldest.
        if (entry_error) modified = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
        candidates.push_back({it->path(), modified});
    }
    std::ranges::stable_sort(candidates, std::ranges::greater{}, &Candidate::modified);
    for (const Candidate& candidate : candidates) {
        if (has_card_dimensions(candidate.path)) return candidate.path;
    }
    return std::nullopt;
}

runtime::Task<Result<void>> save_project_card_thumbnail(std::shared_ptr<state::ProjectSession> session,
                                                        std::string png_base64) {
    auto root = co_await media_actions::active_project_root(*session->shared_state());
    if (!root) co_return std::unexpected(TavikError::edit_rejected("No active project"));
    auto bytes = decode_project_card_png(png_base64);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    const fs::path destination = card_path(fs::path(*root));
    // Written below the project through real folders only: a cache folder
    // that is a link (a project can come from anywhere) is refused.
    const auto lock = utils::destination_lock(destination);
    auto held = co_await lock->lock();
    auto write = [root = fs::path(*root), name = destination.filename().string(),
                  data = std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())] {
        return utils::no_links::replace_file_below(root, card_path(root).parent_path().lexically_relative(root), name,
                                                   data);
    };
    if (auto written = co_await runtime::spawn_blocking(std::move(write)); !written) {
        co_return std::unexpected(
            TavikError::io("write project thumbnail failed: " + std::error_code(written.error(), std::system_category()).message()));
    }
    co_return Result<void>{};
}

runtime::Task<Result<std::vector<std::uint8_t>>> read_project_card_thumbnail(const state::LocalProjectCatalog& catalog,
                                                                             std::string project_id) {
    const auto id = types::project_model::ProjectId::parse(project_id);
    if (!id) co_return std::unexpected(TavikError::edit_rejected("Invalid project id: " + id.error()));
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(repository_text(repository.error()));
    auto location = (*repository)->resolve_project_location(*id);
    if (!location) co_return std::unexpected(repository_text(location.error().to_string()));
    if (!*location) co_return std::unexpected(TavikError::edit_rejected("Project is not registered in the local catalog"));
    const auto chosen = find_project_card_thumbnail(**location);
    if (!chosen) co_return std::unexpected(TavikError::io("project thumbnail is not available yet"));
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(*chosen, ec);
    if (ec) co_return std::unexpected(TavikError::io("read project thumbnail failed: " + ec.message()));
    // The check below refuses anything larger; reading no more than one byte
    // over the limit keeps a file that grew meanwhile from being loaded whole.
    std::ifstream in(*chosen, std::ios::binary);
    if (!in) co_return std::unexpected(TavikError::io("read project thumbnail failed: cannot open " + chosen->string()));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaxCardBytes + 1)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (auto valid = validate_project_card_png(bytes); !valid) co_return std::unexpected(std::move(valid.error()));
    co_return bytes;
}

namespace {

runtime::Task<ipc::Answer> read_card_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto project_id = ipc::json_arg<std::string>(call, "projectId");
    if (!project_id) co_return ipc::message_failure(project_id.error().message);
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(**app);
    auto bytes = co_await read_project_card_thumbnail(catalog, std::move(*project_id));
    if (!bytes) co_return ipc::error_failure(bytes.error());
    co_return ipc::bytes_answer(std::move(*bytes));
}

}  // namespace

Result<void> register_project_card_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "save_project_card_thumbnail", &save_project_card_thumbnail,
                                       ipc::arg::session("state"), ipc::arg::json<std::string>("pngBase64"));
        !bound) {
        return bound;
    }
    return ipc::register_async_handler(dispatcher, "read_project_card_thumbnail", &read_card_call);
}

}  // namespace tavik::commands::project::project_card_thumbnail
