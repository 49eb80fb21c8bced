#include "agent/tools/tools_graphics_bin_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/executor_media_bin.hpp"
#include "agent/tools/tools_graphics.hpp"
#include "persistence/active_root.hpp"
#include "state/app/app_state.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::tools_graphics {

namespace {

// The first imported item's id in an import answer.
std::optional<std::string> first_media_id(std::string_view answer) {
    const auto read = json::parse_value(answer);
    if (!read) return std::nullopt;
    const auto pointer = nlohmann::json::json_pointer("/imported/0/media_id");
    if (!read->contains(pointer) || !read->at(pointer).is_string()) return std::nullopt;
    return read->at(pointer).get<std::string>();
}

}  // namespace

std::expected<std::filesystem::path, std::string> reserve_unused_path(const std::filesystem::path& folder,
                                                                      std::string_view stem,
                                                                      std::string_view extension) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    // A name another caller took between the look and the creation is
    // looked past on the next round.
    for (int round = 0; round < 1000; ++round) {
        std::filesystem::path candidate = unused_path(folder, stem, extension);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    return std::unexpected(std::string("no free file name"));
}

runtime::Task<std::expected<std::string, std::string>> bin_copy(platform::AppHandle& app,
                                                                std::shared_ptr<state::app::AppState> state,
                                                                std::string stem, std::string bytes,
                                                                std::string extension, BinImport import) {
    auto rooting = project::media_actions::active_project_root(*state);
    const std::optional<std::string> root = co_await std::move(rooting);
    if (!root) co_return std::unexpected(std::string("No active project"));
    // The copy stays in the project: the bin refers to the file, so a
    // temporary staging file would leave the item pointing at nothing.
    const auto reserved = reserve_unused_path(std::filesystem::path(*root) / kWebImagesFolder, stem, extension);
    if (!reserved) co_return std::unexpected("cannot stage the picture: " + reserved.error());
    const std::filesystem::path path = *reserved;
    auto writing = utils::write_bytes_atomic(path, std::move(bytes));
    auto written = co_await std::move(writing);
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        co_return std::unexpected("cannot stage the picture: " + written.error().to_string());
    }

    std::vector<std::string> paths{utils::lossy_utf8(path.string())};
    Result<std::string> answer = std::unexpected(TavikError::internal("no import ran"));
    if (import) {
        auto importing = import(std::move(paths), std::string(kWebImagesFolder), *root);
        answer = co_await std::move(importing);
    } else {
        auto importing = executor_media::import_media_files(app, state, std::move(paths),
                                                                std::string(kWebImagesFolder), *root);
        answer = co_await std::move(importing);
    }
    std::optional<std::string> id;
    if (answer) id = first_media_id(*answer);
    if (!id) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        if (!answer) co_return std::unexpected(answer.error().to_string());
        co_return std::unexpected(std::string("the bin did not take the picture"));
    }
    co_return std::move(*id);
}

}  // namespace tavik::commands::agent_tools::tools_graphics
