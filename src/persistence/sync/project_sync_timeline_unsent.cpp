#include "persistence/sync/project_sync_timeline_unsent.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "server/token_store.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::project::project_sync_timeline_unsent {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kUnsentLogTarget = "tavik_app_lib::commands::project::project_sync_timeline";
constexpr std::uintmax_t kSmallRecordLimit = 1 << 20;

std::optional<Json> read_small_record(const fs::path& path) {
    auto bytes = utils::read_file_bytes(path, kSmallRecordLimit);
    if (!bytes) return std::nullopt;
    auto tree = json::parse_value(*bytes);
    if (!tree || !tree->is_object()) return std::nullopt;
    return std::move(*tree);
}

// Compact, keys in the record's order.
std::string unsent_text(const UnsentEdits& record) {
    return fmt::format("{{\"base\":{},\"last\":{},\"count\":{}}}",
                       record.base ? Json(*record.base).dump() : std::string("null"), Json(record.last).dump(),
                       record.count);
}

std::string stamp_text(const EditStamp& stamp) {
    std::string at;
    json::detail::append_rfc3339(at, stamp.edited_at);
    return fmt::format("{{\"contentHash\":{},\"editedAt\":{}}}", Json(stamp.content_hash).dump(), Json(at).dump());
}

}  // namespace

std::optional<fs::path> unsent_path(const types::project_model::ProjectId& project) {
    return server::token_store::sibling_path(fmt::format("project-sync-timeline-unsent-{}.json", project.to_string()));
}

std::optional<fs::path> edit_stamp_path(const types::project_model::ProjectId& project) {
    return server::token_store::sibling_path(fmt::format("project-sync-timeline-edit-{}.json", project.to_string()));
}

std::optional<UnsentEdits> read_unsent(const fs::path& path) {
    auto tree = read_small_record(path);
    if (!tree) return std::nullopt;
    UnsentEdits out;
    if (auto base = tree->find("base"); base != tree->end() && !base->is_null()) {
        if (!base->is_string()) return std::nullopt;
        out.base = base->get<std::string>();
    }
    auto last = tree->find("last");
    auto count = tree->find("count");
    if (last == tree->end() || !last->is_string() || count == tree->end() || !count->is_number_unsigned() ||
        count->get<std::uint64_t>() > UINT32_MAX) {
        return std::nullopt;
    }
    out.last = last->get<std::string>();
    out.count = count->get<std::uint32_t>();
    return out;
}

runtime::Task<std::uint32_t> count_unsent_edit(fs::path path, std::string last, std::optional<std::string> base) {
    if (base && *base == last) {
        if (auto present = read_unsent(path); present && present->count != 0) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        co_return 0;
    }
    const std::optional<UnsentEdits> present = read_unsent(path);
    std::uint32_t count = 1;
    if (present && present->base == base) {
        if (present->last == last) co_return std::max<std::uint32_t>(present->count, 1);
        count = present->count == UINT32_MAX ? UINT32_MAX : present->count + 1;
    }
    std::string bytes = unsent_text(UnsentEdits{std::move(base), std::move(last), count});
    auto written = co_await utils::write_bytes_atomic(std::move(path), std::move(bytes));
    if (!written) {
        log::warn(kUnsentLogTarget, "project sync: could not keep the unsent Timeline edit count",
                  {{"error", written.error().to_string()}});
    }
    co_return count;
}

std::optional<EditStamp> read_edit_stamp(const fs::path& path) {
    auto tree = read_small_record(path);
    if (!tree) return std::nullopt;
    auto hash = tree->find("contentHash");
    auto at = tree->find("editedAt");
    if (hash == tree->end() || !hash->is_string() || at == tree->end()) return std::nullopt;
    auto time = json::from_value<json::UtcDateTime>(*at);
    if (!time) return std::nullopt;
    return EditStamp{hash->get<std::string>(), *time};
}

runtime::Task<json::UtcDateTime> edit_time(std::optional<fs::path> path, std::string content_hash,
                                           json::UtcDateTime fallback) {
    if (!path) co_return fallback;
    if (auto stamp = read_edit_stamp(*path); stamp && stamp->content_hash == content_hash) {
        co_return stamp->edited_at;
    }
    std::string bytes = stamp_text(EditStamp{std::move(content_hash), fallback});
    auto written = co_await utils::write_bytes_atomic(std::move(*path), std::move(bytes));
    if (!written) {
        log::warn(kUnsentLogTarget, "project sync: could not keep the Timeline edit time",
                  {{"error", written.error().to_string()}});
    }
    co_return fallback;
}

}  // namespace tavik::commands::project::project_sync_timeline_unsent
