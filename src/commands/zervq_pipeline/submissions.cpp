#include "commands/zervq_pipeline/submissions.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "commands/zervq_pipeline/json_response.hpp"
#include "commands/zervq_pipeline/write_all.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/read_file.hpp"
#include "utils/unique_fd.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::zervq_pipeline {

namespace fs = std::filesystem;

namespace {

// A record holds a request of at most 2 MiB next to the page's identity and
// transport; anything far larger was not written by us.
constexpr std::uintmax_t kMaxStoredBytes = std::uintmax_t{64} << 20;

std::string os_text(int error_number) { return os_error_text(error_number); }

std::expected<nlohmann::json, std::string> read_json_file(const fs::path& path) {
    auto bytes = utils::read_file_bytes(path, kMaxStoredBytes);
    if (!bytes) return std::unexpected(bytes.error().reason());
    return parse_json_text(*bytes);
}

}  // namespace

std::expected<std::string, std::string> submission_id(const nlohmann::json& identity, const nlohmann::json& request) {
    const auto member = [](const nlohmann::json& value) -> const nlohmann::json* {
        if (!value.is_object()) return nullptr;
        auto it = value.find("submissionId");
        return it == value.end() ? nullptr : &*it;
    };
    // identity's member decides whenever it is there, even when it is no string.
    const nlohmann::json* id = member(identity);
    if (id == nullptr) id = member(request);
    if (id == nullptr || !id->is_string()) return std::unexpected(std::string("Missing persisted submission ID"));
    const std::string text = id->get<std::string>();
    const auto uuid = utils::Uuid::parse(text);
    if (!uuid) return std::unexpected(json::detail::uuid_parse_error(text));
    if (uuid->version() != 4) return std::unexpected(std::string("Submission ID must be UUID v4"));
    return uuid->to_string();
}

std::expected<RecordedSubmission, std::string> record_submission(const fs::path& folder, const std::string& id,
                                                                 const nlohmann::json& record, bool transport) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_text(ec.value()));

    const fs::path path = folder / (id + ".json");
    utils::UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (created) {
        if (auto written = write_all(created.get(), compact_json(record)); !written) return std::unexpected(written.error());
        if (::fsync(created.get()) != 0) return std::unexpected(os_text(errno));
        return RecordedSubmission{};
    }
    if (errno != EEXIST) return std::unexpected(os_text(errno));

    auto stored = read_json_file(path);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (*stored != record) return std::unexpected(std::string("Submission ID already belongs to another request"));
    if (!transport) return RecordedSubmission{};

    const fs::path answer_path = folder / (id + "-response.json");
    auto answer_bytes = utils::read_file_bytes(answer_path, kMaxStoredBytes);
    if (!answer_bytes) {
        return std::unexpected(std::string("Submission outcome unknown; automatic resubmission is blocked"));
    }
    auto answer = parse_json_text(*answer_bytes);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return RecordedSubmission{std::move(*answer)};
}

runtime::Task<std::expected<void, std::string>> store_submission_answer(fs::path folder, std::string id,
                                                                        nlohmann::json answer) {
    // Replaced in one step: a torn answer would be replayed to every retry.
    fs::path path = folder / (id + "-response.json");
    std::string bytes = compact_json(answer);
    auto written = co_await utils::write_bytes_atomic_with_mode(std::move(path), std::move(bytes), 0600);
    if (!written) co_return std::unexpected(written.error().to_string());
    co_return std::expected<void, std::string>();
}

}  // namespace tavik::commands::zervq_pipeline
