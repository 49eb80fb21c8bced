#include "server/feedback_outbox.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <tuple>

#include "runtime/sync.hpp"
#include "server/client.hpp"
#include "server/feedback_submit.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::server::feedback_outbox {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::feedback_outbox";

// The process-wide journal lock and the outcome memory it guards.
struct Journal {
    runtime::AsyncMutex lock;
    OutcomeMemory memory;  // guarded by lock
};

Journal& journal() {
    static Journal* instance = new Journal();  // never destroyed: tasks may still hold it at exit
    return *instance;
}

using Void = std::expected<void, ServerError>;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// ---- the incident signature -------------------------------------------------

std::size_t char_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

char32_t code_point_at(std::string_view text, std::size_t at, std::size_t length) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (at + length > text.size()) return 0xFFFD;
    switch (length) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_hex_byte(char c) { return utils::hex_digit_value(c) >= 0; }

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string normalised_message(std::string_view message) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    bool previous_is_word = false;  // the character before `i` (none at the start)
    while (i < message.size() && chars < kMaxSignatureChars) {
        const std::string_view rest = message.substr(i);
        if (starts_with_ascii_ci(rest, "http://") || starts_with_ascii_ci(rest, "https://")) {
            std::size_t j = i;
            while (j < message.size()) {
                const std::size_t length = char_length(static_cast<unsigned char>(message[j]));
                if (is_white_space(code_point_at(message, j, length))) break;
                j += length;
            }
            out += "#url";
            chars += 4;
            previous_is_word = j > i && is_word_byte(message[j - 1]);
            i = j;
            continue;
        }
        if (!previous_is_word) {
            std::size_t j = i;
            while (j < message.size() && is_hex_byte(message[j])) ++j;
            if (j - i >= 8 && (j == message.size() || !is_word_byte(message[j]))) {
                out += "#hex";
                chars += 4;
                previous_is_word = true;
                i = j;
                continue;
            }
        }
        if (message[i] >= '0' && message[i] <= '9') {
            while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
            out += '#';
            chars += 1;
            previous_is_word = true;
            continue;
        }
        const std::size_t length = std::min(char_length(static_cast<unsigned char>(message[i])), message.size() - i);
        out.append(message.substr(i, length));
        chars += 1;
        previous_is_word = length == 1 && is_word_byte(message[i]);
        i += length;
    }
    return out;
}

std::string context_text(const std::map<std::string, nlohmann::json>& context, const char* first, const char* second) {
    for (const char* key : {first, second}) {
        const auto it = context.find(key);
        if (it == context.end()) continue;
        return it->second.is_string() ? it->second.get<std::string>() : std::string();
    }
    return {};
}

std::string first_chars(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    std::size_t chars = 0;
    while (i < text.size() && chars < limit) {
        i += std::min(char_length(static_cast<unsigned char>(text[i])), text.size() - i);
        ++chars;
    }
    return std::string(text.substr(0, i));
}

// ---- files ----------------------------------------------------------------------

// No record can be larger than the journal that holds it.
std::expected<std::string, ServerError> read_file(const fs::path& path) {
    auto text = utils::read_file_bytes(path, kMaxJournalBytes);
    if (!text) return std::unexpected(ServerError::io("read " + path.string() + ": " + text.error().brief_reason()));
    return std::move(*text);
}

std::uint16_t normalised_rejection(std::optional<std::uint16_t> status) {
    if (status && (*status == 400 || *status == 409 || *status == 413)) return *status;
    return 422;
}

std::optional<std::uint16_t> terminal_status_of(const ServerError& error) {
    if (error.kind == ServerError::Kind::BadStatus && is_terminal_status(error.status)) return error.status;
    return std::nullopt;
}

bool remove_file(const fs::path& path, std::string& why) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) why = "remove " + path.string() + ": " + ec.message();
    return !ec;
}

bool same_signature_record(const Record& record, const FeedbackInput& input) {
    return record.coalesce && !record.quarantined && same_signature(record, input);
}

}  // namespace

std::expected<fs::path, ServerError> outbox_dir() {
    auto data = utils::data_dir();
    if (!data) return std::unexpected(ServerError::io(data.error().to_string()));
    return *data / kJournalFolder;
}

std::expected<std::string, ServerError> report_id(const FeedbackInput& input) {
    if (!input.incident_id) return std::unexpected(ServerError::serialization("error report has no incident ID"));
    const auto parsed = utils::Uuid::parse(*input.incident_id);
    if (!parsed) return std::unexpected(ServerError::serialization("error report has an invalid incident ID"));
    if (parsed->version() != 4 || parsed->to_simple_string() != *input.incident_id) {
        return std::unexpected(ServerError::serialization("error report has a noncanonical incident ID"));
    }
    return *input.incident_id;
}

std::expected<fs::path, ServerError> report_path(const fs::path& dir, const FeedbackInput& input) {
    auto id = report_id(input);
    if (!id) return std::unexpected(std::move(id.error()));
    return dir / (*id + ".json");
}

std::string signature(const FeedbackInput& input) {
    std::string out = context_text(input.context, "event", "source");
    out += '|';
    out += context_text(input.context, "tool_name", "command");
    out += '|';
    out += normalised_message(input.message);
    return first_chars(out, kMaxSignatureChars);
}

bool same_signature(const FeedbackInput& a, const FeedbackInput& b) { return signature(a) == signature(b); }

bool is_terminal_status(std::uint16_t status) {
    return status == 400 || status == 409 || status == 413 || status == 422;
}

ServerError terminal_error(std::uint16_t status) { return ServerError::bad_status(status, "error report is quarantined"); }

void remember_result(OutcomeMemory& memory, const fs::path& path, const Void& result) {
    TerminalOutcome outcome;
    if (result) {
        outcome = TerminalOutcome{true, 0};
    } else if (auto status = terminal_status_of(result.error())) {
        outcome = TerminalOutcome{false, *status};
    } else {
        return;
    }
    std::erase_if(memory.entries, [&](const auto& entry) { return entry.first == path; });
    memory.entries.emplace_back(path, outcome);
    while (memory.entries.size() > kMaxRememberedOutcomes) {
        auto accepted = std::ranges::find_if(memory.entries, [](const auto& entry) { return entry.second.accepted; });
        memory.entries.erase(accepted != memory.entries.end() ? accepted : memory.entries.begin());
    }
}

std::optional<TerminalOutcome> cached_outcome(const OutcomeMemory& memory, const fs::path& path) {
    for (const auto& [known, outcome] : memory.entries) {
        if (known == path) return outcome;
    }
    return std::nullopt;
}

std::expected<std::vector<fs::path>, ServerError> paths_at(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return out;
        return std::unexpected(ServerError::io("read_dir " + dir.string() + ": " + ec.message()));
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") out.push_back(it->path());
    }
    if (ec) return std::unexpected(ServerError::io("read_dir " + dir.string() + ": " + ec.message()));
    std::ranges::sort(out);
    return out;
}

std::expected<Record, ServerError> read_record(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto record = json::from_text<Record>(*text);
    if (!record) return std::unexpected(ServerError::serialization(record.error().to_string()));
    if (record->kind != "error_report") {
        return std::unexpected(ServerError::serialization("error report has mismatched identity"));
    }
    auto id = report_id(*record);
    if (!id) return std::unexpected(std::move(id.error()));
    if (utils::lossy_utf8(path.stem().string()) != *id) {
        return std::unexpected(ServerError::serialization("error report has mismatched identity"));
    }
    return std::move(*record);
}

std::expected<void, ServerError> make_room(const fs::path& dir, const std::optional<fs::path>& except,
                                           std::uint64_t incoming) {
    if (incoming > kMaxJournalBytes) {
        return std::unexpected(ServerError::serialization("error report exceeds journal byte limit"));
    }
    auto paths = paths_at(dir);
    if (!paths) return std::unexpected(std::move(paths.error()));
    struct Entry {
        int rank;
        fs::file_time_type modified;
        fs::path path;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    for (fs::path& path : *paths) {
        if (except && path == *except) continue;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) return std::unexpected(ServerError::io("metadata " + path.string() + ": " + ec.message()));
        auto modified = fs::last_write_time(path, ec);
        if (ec) modified = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
        int rank = 0;
        if (auto record = read_record(path); record && !record->quarantined) {
            rank = !record->coalesce ? 3 : record->notify == false ? 1 : 2;
        }
        entries.push_back(Entry{rank, modified, std::move(path), size});
    }
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
        return std::tie(a.rank, a.modified, a.path) < std::tie(b.rank, b.modified, b.path);
    });
    std::uint64_t count = entries.size() + (incoming > 0 ? 1 : 0);
    std::uint64_t total = incoming;
    for (const Entry& e : entries) total += e.size;
    for (const Entry& e : entries) {
        if (total <= kMaxJournalBytes && count <= kMaxJournalFiles) break;
        log::warn(kLogTarget, "evicting oldest lower-priority native error report to enforce journal limit",
                  {{"journal_entries", std::to_string(count)}, {"journal_bytes", std::to_string(total)}});
        std::string why;
        if (!remove_file(e.path, why)) return std::unexpected(ServerError::io(why));
        count -= 1;
        total -= e.size;
    }
    return {};
}

runtime::Task<Void> save_record(fs::path dir, fs::path path, Record record) {
    auto bytes = json::to_text(record);
    if (!bytes) co_return std::unexpected(ServerError::serialization(bytes.error().to_string()));
    if (auto room = make_room(dir, path, bytes->size()); !room) co_return std::unexpected(std::move(room.error()));
    auto written = co_await utils::write_bytes_atomic_with_mode(std::move(path), std::move(*bytes), 0600);
    if (!written) co_return std::unexpected(ServerError::io(written.error().to_string()));
    co_return Void{};
}

runtime::Task<Void> send_record(OutcomeMemory& memory, const TavikServerClient& client, fs::path path, Record record) {
    if (record.quarantined) co_return std::unexpected(terminal_error(normalised_rejection(record.rejection_status)));
    const std::uint64_t before = record.attempts;
    record.attempts = saturating_add(record.attempts, 1);
    {
        fs::path dir = path.parent_path();
        auto saved = co_await save_record(std::move(dir), path, record);
        if (!saved) {
            if (before == 0 || saved.error().kind != ServerError::Kind::Io) co_return std::unexpected(saved.error());
            log::warn(kLogTarget, "native attempt counter could not be updated: " + saved.error().to_string());
        }
    }
    FeedbackInput report = record;
    auto result = co_await submit_feedback(client, std::move(report));
    remember_result(memory, path, result);
    if (result) {
        std::string why;
        if (!remove_file(path, why)) {
            log::warn(kLogTarget, "accepted native error report could not be removed: " + ServerError::io(why).to_string());
        }
        co_return Void{};
    }
    if (auto status = terminal_status_of(result.error())) {
        record.rejection_status = *status;
        record.quarantined = true;
        fs::path dir = path.parent_path();
        auto saved = co_await save_record(std::move(dir), path, record);
        if (!saved) log::warn(kLogTarget, "native quarantine could not be persisted: " + saved.error().to_string());
    }
    co_return result;
}

runtime::Task<Void> submit_coalescing_at(fs::path dir, const TavikServerClient& client, FeedbackInput input,
                                         bool coalesce) {
    Journal& j = journal();
    auto guard = co_await j.lock.lock();
    auto path = report_path(dir, input);
    if (!path) co_return std::unexpected(std::move(path.error()));
    if (auto known = cached_outcome(j.memory, *path)) {
        if (known->accepted) co_return Void{};
        co_return std::unexpected(terminal_error(known->status));
    }

    fs::path persisted = *path;
    Void persist_result;
    std::error_code ec;
    const bool exists = fs::exists(*path, ec);
    if (ec) {
        persist_result = std::unexpected(ServerError::io("metadata " + path->string() + ": " + ec.message()));
    } else if (!exists) {
        bool folded = false;
        bool attempted_twin = false;
        if (coalesce) {
            auto paths = paths_at(dir);
            if (!paths) {
                persist_result = std::unexpected(std::move(paths.error()));
            } else {
                for (const fs::path& other : *paths) {
                    auto record = read_record(other);
                    if (!record || !same_signature_record(*record, input)) continue;
                    if (record->attempts > 0) {
                        attempted_twin = true;
                        continue;
                    }
                    auto& occurrences = record->context["occurrences"];
                    occurrences = occurrences.is_number_unsigned()
                                      ? nlohmann::json(saturating_add(occurrences.get<std::uint64_t>(), 1))
                                      : nlohmann::json(std::uint64_t{2});
                    persist_result = co_await save_record(dir, other, std::move(*record));
                    persisted = other;
                    folded = true;
                    break;
                }
            }
        }
        if (persist_result && !folded) {
            Record fresh;
            static_cast<FeedbackInput&>(fresh) = input;
            fresh.attempts = 0;
            fresh.coalesce = coalesce;
            if (coalesce) {
                fresh.context["occurrences"] = std::uint64_t{1};
                if (attempted_twin) fresh.notify = false;
            }
            persist_result = co_await save_record(dir, *path, std::move(fresh));
        }
    }
    if (!persist_result) {
        if (persist_result.error().kind != ServerError::Kind::Io) co_return persist_result;
        log::warn(kLogTarget,
                  "native journal unavailable; trying one live error report: " + persist_result.error().to_string());
        auto result = co_await submit_feedback(client, std::move(input));
        remember_result(j.memory, *path, result);
        co_return result;
    }

    auto record = read_record(persisted);
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (record->coalesce && record->attempts == 0) {
        auto paths = paths_at(dir);
        if (!paths) co_return std::unexpected(std::move(paths.error()));
        for (const fs::path& other : *paths) {
            if (other == persisted) continue;
            auto twin = read_record(other);
            if (twin && same_signature_record(*twin, *record) && twin->attempts > 0) {
                co_return std::unexpected(ServerError::network("error report queued for retry"));
            }
        }
    }
    co_return co_await send_record(j.memory, client, persisted, std::move(*record));
}

runtime::Task<std::expected<FlushOutcome, ServerError>> flush_at(fs::path dir, const TavikServerClient& client) {
    Journal& j = journal();
    auto guard = co_await j.lock.lock();
    if (auto room = make_room(dir, std::nullopt, 0); !room) co_return std::unexpected(std::move(room.error()));
    auto paths = paths_at(dir);
    if (!paths) co_return std::unexpected(std::move(paths.error()));
    FlushOutcome outcome;
    std::vector<fs::path> to_send;
    for (const fs::path& path : *paths) {
        auto record = read_record(path);
        if (!record) continue;
        auto id = report_id(*record);
        if (!id) continue;
        const auto known = cached_outcome(j.memory, path);
        if (known && known->accepted) {
            std::string why;
            if (!remove_file(path, why)) {
                log::warn(kLogTarget, "accepted native journal cleanup failed: " + ServerError::io(why).to_string());
            }
            outcome.accepted.push_back(std::move(*id));
        } else if (known) {
            if (!record->quarantined) {
                record->quarantined = true;
                record->rejection_status = known->status;
                auto saved = co_await save_record(dir, path, std::move(*record));
                if (!saved) log::warn(kLogTarget, " native quarantine retry failed: " + saved.error().to_string());
            }
            outcome.rejected.push_back(std::move(*id));
        } else if (record->quarantined) {
            outcome.rejected.push_back(std::move(*id));
        } else {
            to_send.push_back(path);
        }
    }
    for (const fs::path& path : to_send) {
        auto record = read_record(path);
        if (!record) continue;
        auto id = report_id(*record);
        if (!id) continue;
        auto sent = co_await send_record(j.memory, client, path, std::move(*record));
        if (sent) {
            outcome.accepted.push_back(std::move(*id));
        } else if (terminal_status_of(sent.error())) {
            outcome.rejected.push_back(std::move(*id));
        } else {
            break;
        }
    }
    co_return outcome;
}

}  // namespace tavik::server::feedback_outbox

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::feedback_outbox::Record);
TAVIK_JSON_INSTANTIATE(tavik::server::feedback_outbox::FlushOutcome);
