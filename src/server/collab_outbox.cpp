#include "server/collab_outbox.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "server/collab.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

template <>
struct tavik::json::Codec<tavik::server::collab::outbox::QueuedOp>
    : tavik::json::Record<tavik::server::collab::outbox::QueuedOp, "QueuedOp"> {
    using S = tavik::server::collab::outbox::QueuedOp;
    static constexpr auto fields = std::tuple{field<"id">(&S::id), field<"text">(&S::text),
                                              field<"commit_id">(&S::commit_id).with_default(),
                                              field<"sent">(&S::sent)};
};

template <>
struct tavik::json::Codec<tavik::server::collab::outbox::PersistedOutbox>
    : tavik::json::Record<tavik::server::collab::outbox::PersistedOutbox, "PersistedOutbox"> {
    using S = tavik::server::collab::outbox::PersistedOutbox;
    static constexpr auto fields =
        std::tuple{field<"ops">(&S::ops), field<"next_id">(&S::next_id),
                   field<"coalesced_revisions">(&S::coalesced_revisions), field<"send_failures">(&S::send_failures)};
};

namespace tavik::server::collab::outbox {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::server::collab::outbox";

std::optional<nlohmann::json> parse_object(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

bool is_reconcile(const nlohmann::json& frame) {
    auto ops = frame.find("ops");
    if (ops == frame.end() || !ops->is_object()) return false;
    auto kind = ops->find("kind");
    return kind != ops->end() && kind->is_string() && kind->get_ref<const std::string&>() == kReconcileKind;
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

constexpr std::string_view kUnsentTail = "false}";

// The operation's record text without its final "false}" (the record
// writer puts "sent" last).
std::string head_of(const QueuedOp& op) {
    QueuedOp unsent = op;
    unsent.sent = false;
    auto text = json::to_text(unsent);
    if (!text || !text->ends_with(kUnsentTail)) return {};
    text->resize(text->size() - kUnsentTail.size());
    return std::move(*text);
}

}  // namespace

std::optional<std::string> document_key(std::string_view text, std::string_view expected_type) {
    auto frame = parse_object(text);
    if (!frame || string_member(*frame, "type") != expected_type) return std::nullopt;
    return string_member(*frame, "doc_key");
}

bool is_canvas_frame(std::string_view text) {
    auto frame = parse_object(text);
    return frame && string_member(*frame, "type") == "ops";
}

bool is_snapshot_reconcile_frame(std::string_view text) {
    auto frame = parse_object(text);
    return frame && is_reconcile(*frame);
}

std::expected<void, std::string> write_atomic_synced(const fs::path& path, std::string_view bytes) {
    // The shared writer creates the temporary 0600 from its first byte and
    // syncs the file and then its folder around the rename.
    if (auto written = utils::write_bytes_atomic_blocking(path, bytes, 0600); !written) {
        return std::unexpected(written.error().to_string());
    }
    return {};
}

Outbox::Entry Outbox::entry_for(QueuedOp op, bool read_commit_id) {
    Entry entry{std::move(op)};
    if (auto frame = parse_object(entry.op.text)) {
        const auto type = string_member(*frame, "type");
        if (read_commit_id) entry.op.commit_id = string_member(*frame, "commit_id");
        entry.canvas = type == "ops";
        entry.reconcile = is_reconcile(*frame);
        if (type == "doc.update") entry.update_key = string_member(*frame, "doc_key");
    }
    entry.stored_head = head_of(entry.op);
    return entry;
}

Outbox Outbox::open(std::optional<fs::path> path) {
    Outbox outbox;
    outbox.path_ = std::move(path);
    if (!outbox.path_) {
        outbox.persistence_failed_ = true;
        return outbox;
    }
    std::error_code error;
    const bool exists = fs::symlink_status(*outbox.path_, error).type() != fs::file_type::not_found && !error;
    if (!exists) return outbox;
    std::ifstream in(*outbox.path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto stored = in.bad() ? json::Result<PersistedOutbox>(std::unexpected(json::Error("unreadable")))
                           : json::from_text<PersistedOutbox>(text);
    if (!stored) {
        outbox.persistence_failed_ = true;
        log::warn(kLogTarget, "collab: durable outbox unreadable, starting empty",
                  {{"error", stored.error().to_string()}, {"path", outbox.path_->string()}});
        return outbox;
    }
    for (QueuedOp& op : stored->ops) {
        op.sent = false;
        outbox.ops_.push_back(entry_for(std::move(op), false));
    }
    outbox.next_id_ = stored->next_id;
    outbox.coalesced_revisions_ = stored->coalesced_revisions;
    outbox.send_failures_ = stored->send_failures;
    outbox.recompute_bytes();
    return outbox;
}

void Outbox::recompute_bytes() {
    bytes_ = 0;
    for (const Entry& entry : ops_) bytes_ += entry.op.text.size();
}

void Outbox::push(std::string text, bool presence) {
    if (auto key = document_key(text, "doc.awareness")) {
        awareness_[*key] = std::move(text);
        return;
    }
    if (presence) {
        presence_ = std::move(text);
        return;
    }
    Entry entry = entry_for(QueuedOp{next_id_++, std::move(text), std::nullopt, false}, true);
    if (entry.update_key) {
        // Each document update carries the document's whole state, so a
        // newer one replaces every queued older one, sent or not.
        std::erase_if(ops_, [&](const Entry& queued) { return queued.update_key == entry.update_key; });
        recompute_bytes();
    }
    const bool reconcile_waiting = std::ranges::any_of(ops_, &Entry::reconcile);
    bytes_ += entry.op.text.size();
    ops_.push_back(std::move(entry));
    if (ops_.size() > 1 && (bytes_ > kCoalesceBytes || reconcile_waiting)) coalesce();
    persist();
}

void Outbox::coalesce() {
    auto last = std::find_if(ops_.rbegin(), ops_.rend(), [](const Entry& e) { return e.canvas; });
    if (last == ops_.rend()) return;
    Entry newest = std::move(*last);
    ops_.erase(std::next(last).base());
    const auto before = ops_.size();
    std::erase_if(ops_, [](const Entry& e) { return e.canvas; });
    const std::uint64_t replaced = before - ops_.size();
    if (auto frame = parse_object(newest.op.text)) {
        (*frame)["ops"] = nlohmann::json{{"kind", kReconcileKind}};
        if (auto text = json::to_text(*frame)) {
            newest.op.text = std::move(*text);
            newest.reconcile = true;
        }
    }
    newest.op.sent = false;
    ops_.push_back(std::move(newest));
    recompute_bytes();
    coalesced_revisions_ += replaced;
    log::warn(kLogTarget, "collab: outbound backlog coalesced to the latest full snapshot",
              {{"bytes", std::to_string(bytes_)},
               {"replaced", std::to_string(replaced)},
               {"coalesced_revisions", std::to_string(coalesced_revisions_)}});
}

Outgoing Outbox::next_to_send() {
    if (!held_) {
        for (const Entry& entry : ops_) {
            if (!entry.op.sent) return Queued{entry.op.id, entry.op.text};
        }
    }
    if (!awareness_.empty()) {
        auto first = awareness_.begin();
        Transient out{std::move(first->second)};
        awareness_.erase(first);
        return out;
    }
    if (presence_) {
        Transient out{std::move(*presence_)};
        presence_.reset();
        return out;
    }
    return std::monostate{};
}

void Outbox::mark_sent(std::uint64_t id) {
    auto it = std::ranges::find_if(ops_, [&](const Entry& e) { return e.op.id == id; });
    if (it == ops_.end()) return;
    if (it->op.commit_id) {
        it->op.sent = true;
        return;
    }
    bytes_ = saturating_sub(bytes_, it->op.text.size());
    ops_.erase(it);
    persist();
}

void Outbox::acknowledge(std::string_view commit_id) {
    auto it = std::ranges::find_if(ops_, [&](const Entry& e) { return e.op.commit_id == commit_id; });
    if (it == ops_.end()) return;
    bytes_ = saturating_sub(bytes_, it->op.text.size());
    ops_.erase(it);
    persist();
}

void Outbox::mark_all_unsent() {
    for (Entry& entry : ops_) entry.op.sent = false;
}

void Outbox::hold() {
    held_ = true;
    mark_all_unsent();
}

void Outbox::record_send_failure() { ++send_failures_; }

nlohmann::json Outbox::snapshot() const {
    return {{"awaiting_ack", ops_.size()},
            {"bytes", bytes_},
            {"coalesced_revisions", coalesced_revisions_},
            {"send_failures", send_failures_},
            {"persistence_failed", persistence_failed_},
            {"held", held_},
            {"degraded", coalesced_revisions_ > 0 || send_failures_ > 0 || persistence_failed_}};
}

std::vector<QueuedOp> Outbox::queued() const {
    std::vector<QueuedOp> out;
    out.reserve(ops_.size());
    for (const Entry& entry : ops_) out.push_back(entry.op);
    return out;
}

// The PersistedOutbox record of the queue, as its codec writes it, joined
// from the operations' stored heads; empty when one could not be written.
std::string Outbox::stored_text() const {
    std::size_t size = 96;
    for (const Entry& entry : ops_) {
        if (entry.stored_head.empty()) return {};
        size += entry.stored_head.size() + 7;
    }
    std::string text;
    text.reserve(size);
    text += "{\"ops\":[";
    for (const Entry& entry : ops_) {
        if (&entry != &ops_.front()) text += ',';
        text += entry.stored_head;
        text += entry.op.sent ? "true}" : "false}";
    }
    text += "],\"next_id\":" + std::to_string(next_id_) + ",\"coalesced_revisions\":" +
            std::to_string(coalesced_revisions_) + ",\"send_failures\":" + std::to_string(send_failures_) + "}";
    return text;
}

void Outbox::persist() {
    if (!path_) return;
    std::expected<void, std::string> stored;
    if (!ops_.empty()) {
        const std::string text = stored_text();
        stored = text.empty() ? std::expected<void, std::string>(std::unexpected(std::string("a frame is not UTF-8")))
                              : write_atomic_synced(*path_, text);
    } else {
        std::error_code error;
        fs::remove(*path_, error);
        if (error) stored = std::unexpected(error.message());
    }
    persistence_failed_ = !stored;
    if (!stored) {
        log::error(kLogTarget, "collab: durable outbox persistence failed",
                   {{"error", stored.error()}, {"path", path_->string()}});
    }
}

}  // namespace tavik::server::collab::outbox
