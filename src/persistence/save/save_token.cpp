#include "persistence/save/save_token.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "persistence/sync/project_sync_timeline_operations.hpp"
#include "state/app/project_domain.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project {

namespace {

// The content a save writes, minus everything that is not content: the
// file path and dates, the unsaved flag and each item's machine-local cache
// pointers (a proxy finishing during a save must not make it look stale).
struct ContentFingerprint {
    const types::ProjectState& project;
};

// Hashes on a second thread while the fingerprint is being written, so a
// capture costs about the write alone rather than the write plus SHA-256 (a
// save takes two). Text arrives in chunks of kChunk bytes; at most kQueued
// chunks wait, which bounds the memory to a few chunks whatever the
// project's size. A fingerprint shorter than one chunk is hashed inline.
class PipelinedSha256Sink final : public json::ByteSink {
public:
    PipelinedSha256Sink() { filling_.reserve(kChunk); }
    PipelinedSha256Sink(const PipelinedSha256Sink&) = delete;
    PipelinedSha256Sink& operator=(const PipelinedSha256Sink&) = delete;
    ~PipelinedSha256Sink() { stop(); }

    void write(std::string_view bytes) override {
        filling_.append(bytes);
        if (filling_.size() >= kChunk) hand_over();
    }

    utils::Digest32 finish() {
        if (worker_.joinable()) {
            hand_over();
            stop();
        } else {
            hasher_.update(filling_);
        }
        return hasher_.finish();
    }

private:
    static constexpr std::size_t kChunk = 256 * 1024;
    static constexpr std::size_t kQueued = 4;

    void hand_over() {
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        std::string next;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [this] { return queue_.size() < kQueued; });
            queue_.push_back(std::move(filling_));
            if (!spare_.empty()) {
                next = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        ready_.notify_one();
        next.clear();
        next.reserve(kChunk);
        filling_ = std::move(next);
    }

    void run() {
        for (;;) {
            std::string chunk;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !queue_.empty() || closing_; });
                if (queue_.empty()) return;
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            room_.notify_one();
            hasher_.update(chunk);
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(chunk));
        }
    }

    // Lets the worker hash what is queued, then joins it.
    void stop() {
        if (!worker_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        ready_.notify_one();
        worker_.join();
    }

    utils::Sha256 hasher_;  // used by the worker while it runs, by finish() after
    std::string filling_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::string> queue_;   // guarded by mutex_
    std::vector<std::string> spare_;  // guarded by mutex_
    bool closing_ = false;            // guarded by mutex_
    std::thread worker_;
};

}  // namespace

}  // namespace tavik::commands::project

template <>
struct tavik::json::Codec<tavik::commands::project::ContentFingerprint> {
    template <class W>
    static bool write(W& w, const tavik::commands::project::ContentFingerprint& f) {
        const tavik::types::ProjectState& p = f.project;
        w.begin_object();
        if (!w.key("project_name") || !Codec<std::string>::write(w, p.project_info.name)) return false;
        if (!w.key("media_items")) return false;
        w.begin_array();
        for (const tavik::types::MediaItem& item : p.media_items) {
            // One stripped copy at a time, so the fingerprint never holds a
            // second media list.
            if (!Codec<tavik::types::MediaItem>::write(w, tavik::types::without_cache_pointers(item))) return false;
        }
        w.end_array();
        if (!w.key("media_folders") || !Codec<std::vector<tavik::types::MediaFolder>>::write(w, p.media_folders)) {
            return false;
        }
        if (!w.key("project_settings") || !Codec<tavik::types::ProjectSettings>::write(w, p.project_settings)) {
            return false;
        }
        if (!w.key("sequences") || !Codec<std::vector<tavik::types::Sequence>>::write(w, p.sequences)) return false;
        if (!w.key("active_sequence_id") ||
            !Codec<std::optional<tavik::utils::Uuid>>::write(w, p.active_sequence_id)) {
            return false;
        }
        w.end_object();
        return true;
    }
};

namespace tavik::commands::project {

Result<ProjectSaveToken> ProjectSaveToken::capture(const types::ProjectState& project) {
    // Streamed into the hasher: the fingerprint of a large project is never
    // held as text.
    PipelinedSha256Sink sink;
    if (auto written = json::write_text(sink, ContentFingerprint{project}); !written) {
        return std::unexpected(TavikError::serialization(written.error().to_string()));
    }
    ProjectSaveToken token;
    token.digest = sink.finish();
    return token;
}

Result<ProjectSaveToken> ProjectSaveToken::capture_with_edits(state::app::ProjectDomain& domain,
                                                              const types::ProjectState& project) {
    auto token = capture(project);
    if (!token) return token;
    {
        auto journal = domain.timeline_journal();
        // The entries of an open drag would be committed after the save
        // acknowledged them; refuse and let the caller retry.
        if (journal->has_live_edits()) {
            return std::unexpected(
                TavikError::edit_rejected("A live edit is still in progress; save will retry after its final command"));
        }
        journal->bind(project);
        token->edits = journal->entries();
    }
    auto portable = project_sync_timeline_operations::portable_edits(project, token->edits);
    if (!portable) return std::unexpected(std::move(portable.error()));
    token->portable_edits = std::move(*portable);
    return token;
}

Result<bool> ProjectSaveToken::matches(const ProjectSaveToken& token, const types::ProjectState& project) {
    auto live = capture(project);
    if (!live) return std::unexpected(std::move(live.error()));
    return std::ranges::equal(live->digest, token.digest);
}

}  // namespace tavik::commands::project
