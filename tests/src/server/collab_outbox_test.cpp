#include "server/collab_outbox.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.hpp"

namespace tavik::server::collab::outbox {
namespace {

namespace fs = std::filesystem;

std::string frame(const std::string& type, nlohmann::json extra = nlohmann::json::object()) {
    extra["type"] = type;
    return extra.dump();
}

// An "ops" frame whose text is exactly `size` bytes.
std::string canvas_of_size(std::size_t size, const std::string& commit) {
    const std::string bare = frame("ops", {{"commit_id", commit}, {"ops", ""}});
    EXPECT_GE(size, bare.size());
    return frame("ops", {{"commit_id", commit}, {"ops", std::string(size - bare.size(), 'x')}});
}

std::string describe(const Outgoing& out) {
    if (const auto* queued = std::get_if<Queued>(&out)) return "q" + std::to_string(queued->id);
    if (const auto* transient = std::get_if<Transient>(&out)) {
        auto parsed = nlohmann::json::parse(transient->text);
        return "t:" + parsed.value("doc_key", parsed.value("type", std::string()));
    }
    return "none";
}

// Hands out everything, marking queued frames sent.
std::string drain(Outbox& box) {
    std::string out;
    for (;;) {
        Outgoing next = box.next_to_send();
        if (std::holds_alternative<std::monostate>(next)) break;
        if (!out.empty()) out += " ";
        out += describe(next);
        if (const auto* queued = std::get_if<Queued>(&next)) box.mark_sent(queued->id);
    }
    return out;
}

std::string ids(const Outbox& box) {
    std::string out;
    for (const auto& op : box.queued()) out += (out.empty() ? "" : ",") + std::to_string(op.id);
    return "[" + out + "]";
}

struct Case {
    const char* name;
    // Runs against an outbox stored at the given path and answers what it saw.
    std::function<std::string(const fs::path&)> run;
    std::string expected;
};

class CollabOutbox : public ::testing::Test {
protected:
    test::ScratchDir scratch_{"collab-outbox"};
    fs::path path() const { return scratch_.path() / "collab-outbox-x.json"; }
};

TEST_F(CollabOutbox, EdgeCases) {
    const std::vector<Case> cases{
        {"awareness keeps the latest per document and goes out after queued operations, in key order",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(frame("doc.awareness", {{"doc_key", "b"}, {"n", 1}}), false);
             box.push(frame("doc.awareness", {{"doc_key", "a"}}), false);
             box.push(frame("doc.awareness", {{"doc_key", "b"}, {"n", 2}}), false);
             box.push(frame("presence", {{"x", 1}}), true);
             box.push(frame("ops", {{"commit_id", "c"}}), false);
             const auto snap = box.snapshot();
             return drain(box) + " awaiting=" + snap["awaiting_ack"].dump();
         },
         "q0 t:a t:b t:presence awaiting=1"},
        {"awareness without a text doc_key is an ordinary stored operation",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(frame("doc.awareness", {{"doc_key", 5}}), false);
             return ids(box) + " file=" + std::to_string(fs::exists(p));
         },
         "[0] file=1"},
        {"a document update replaces older ones of its document, sent or not",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(frame("doc.update", {{"doc_key", "A"}, {"commit_id", "a1"}}), false);
             box.push(frame("doc.update", {{"doc_key", "B"}, {"commit_id", "b1"}}), false);
             box.mark_sent(0);
             box.push(frame("doc.update", {{"doc_key", "A"}, {"commit_id", "a2"}}), false);
             return ids(box);
         },
         "[1,2]"},
        {"one operation above 16 MiB alone does not coalesce",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(canvas_of_size(kCoalesceBytes + 10, "c0"), false);
             return ids(box) + " coalesced=" + box.snapshot()["coalesced_revisions"].dump();
         },
         "[0] coalesced=0"},
        {"exactly 16 MiB does not coalesce, one byte more does",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(canvas_of_size(kCoalesceBytes - 100, "c0"), false);
             box.push(canvas_of_size(100, "c1"), false);
             std::string at_limit = ids(box);
             box.acknowledge("c1");
             box.push(canvas_of_size(101, "c2"), false);
             const auto queue = box.queued();
             return at_limit + " " + ids(box) + " reconcile=" +
                    std::to_string(is_snapshot_reconcile_frame(queue.back().text)) +
                    " commit=" + queue.back().commit_id.value_or("");
         },
         "[0,1] [2] reconcile=1 commit=c2"},
        {"twenty canvas frames above 16 MiB leave the newest as the reconcile request",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(frame("doc.update", {{"doc_key", "d"}}), false);
             for (int i = 0; i < 20; ++i) box.push(canvas_of_size(900 * 1024, "c" + std::to_string(i)), false);
             const auto snap = box.snapshot();
             const auto queue = box.queued();
             return ids(box) + " coalesced=" + snap["coalesced_revisions"].dump() + " degraded=" +
                    snap["degraded"].dump() + " reconcile=" + std::to_string(is_snapshot_reconcile_frame(queue.back().text));
         },
         "[0,20] coalesced=19 degraded=true reconcile=1"},
        {"a waiting reconcile request moves behind the next frame and absorbs the next canvas frame",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             for (int i = 0; i < 19; ++i) box.push(canvas_of_size(900 * 1024, "c" + std::to_string(i)), false);
             box.push(frame("doc.update", {{"doc_key", "d"}}), false);
             std::string moved = ids(box);
             box.push(frame("ops", {{"commit_id", "small"}, {"ops", {1}}}), false);
             const auto queue = box.queued();
             return moved + " " + ids(box) + " coalesced=" + box.snapshot()["coalesced_revisions"].dump() +
                    " last=" + queue.back().commit_id.value_or("") +
                    " reconcile=" + std::to_string(is_snapshot_reconcile_frame(queue.back().text));
         },
         "[19,18] [19,20] coalesced=19 last=small reconcile=1"},
        {"above 16 MiB without canvas frames nothing coalesces",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             for (int i = 0; i < 3; ++i) {
                 box.push(frame("doc.seed", {{"pad", std::string(6 * 1024 * 1024, 'y')}}), false);
             }
             return ids(box) + " coalesced=" + box.snapshot()["coalesced_revisions"].dump();
         },
         "[0,1,2] coalesced=0"},
        {"an unknown acknowledgement changes and writes nothing; a known one removes an unsent frame",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(frame("ops", {{"commit_id", "k"}}), false);
             fs::remove(p);
             box.acknowledge("other");
             const bool rewritten = fs::exists(p);
             box.acknowledge("k");
             return ids(box) + " rewritten=" + std::to_string(rewritten);
         },
         "[] rewritten=0"},
        {"sent without commit id leaves; with one it stays until acknowledged and goes out again",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(frame("doc.seed"), false);
             box.push(frame("ops", {{"commit_id", "k"}}), false);
             std::string first = drain(box);
             std::string queue = ids(box);
             box.mark_all_unsent();
             return first + " " + queue + " " + drain(box);
         },
         "q0 q1 [1] q1"},
        {"held: transient frames still go, queued ones do not",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(frame("ops", {{"commit_id", "k"}}), false);
             box.push(frame("doc.awareness", {{"doc_key", "a"}}), false);
             box.hold();
             return drain(box) + " held=" + box.snapshot()["held"].dump();
         },
         "t:a held=true"},
        {"emptying the queue deletes the file, also when it is gone already",
         [](const fs::path& p) {
             auto box = Outbox::open(p);
             box.push(frame("doc.seed"), false);
             box.push(frame("doc.seed"), false);
             const bool stored = fs::exists(p);
             box.mark_sent(0);
             fs::remove(p);
             box.mark_sent(1);
             return std::to_string(stored) + std::to_string(fs::exists(p)) +
                    " failed=" + box.snapshot()["persistence_failed"].dump();
         },
         "10 failed=false"},
        {"a corrupt file opens empty and failed; no file opens healthy; no path is degraded for good",
         [](const fs::path& p) {
             std::ofstream(p) << "{\"ops\": [";
             auto corrupt = Outbox::open(p);
             fs::remove(p);
             auto fresh = Outbox::open(p);
             auto memory = Outbox::open(std::nullopt);
             memory.push(frame("doc.seed"), false);
             return corrupt.snapshot()["persistence_failed"].dump() + ids(corrupt) + " " +
                    fresh.snapshot()["degraded"].dump() + " " + memory.snapshot()["degraded"].dump();
         },
         "true[] false true"},
        {"a file with a repeated key does not read",
         [](const fs::path& p) {
             std::ofstream(p) << R"({"ops":[],"ops":[],"next_id":1,"coalesced_revisions":0,"send_failures":0})";
             return Outbox::open(p).snapshot()["persistence_failed"].dump();
         },
         "true"},
        {"the array form of the file reads, and a missing commit id reads as none",
         [](const fs::path& p) {
             std::ofstream(p) << R"([[{"id":7,"text":"{}","sent":true}],8,2,1])";
             auto box = Outbox::open(p);
             box.push(frame("ops", {{"commit_id", "z"}}), false);
             const auto queue = box.queued();
             return ids(box) + " " + std::to_string(queue[0].commit_id.has_value()) + " " + box.snapshot().dump();
         },
         R"([7,8] 0 {"awaiting_ack":2,"bytes":32,"coalesced_revisions":2,"degraded":true,"held":false,"persistence_failed":false,"send_failures":1})"},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(path(), ignored);
        EXPECT_EQ(c.run(path()), c.expected) << c.name;
    }
}

TEST_F(CollabOutbox, StoredQueueComesBackUnsentInOrderAndOwnerOnly) {
    {
        auto box = Outbox::open(path());
        box.push(frame("ops", {{"commit_id", "a"}}), false);
        box.push(frame("ops", {{"commit_id", "b"}}), false);
        box.push(frame("ops", {{"commit_id", "c"}}), false);
        ASSERT_EQ(drain(box), "q0 q1 q2");
        box.mark_all_unsent();
        (void)box.next_to_send();
        box.mark_sent(1);  // stored as sent with the next write
        box.acknowledge("none");
        box.push(frame("ops", {{"commit_id", "d"}}), false);
        box.acknowledge("d");
        box.push(frame("doc.awareness", {{"doc_key", "x"}}), false);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(path(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto file = nlohmann::json::parse(stored);
    EXPECT_EQ(file["ops"][1]["sent"], true);
    EXPECT_EQ(file["ops"][0]["sent"], false);
    EXPECT_EQ(stored.substr(0, 16), R"({"ops":[{"id":0,)") << "record fields in declaration order, compact";
    EXPECT_TRUE(stored.ends_with(R"(],"next_id":4,"coalesced_revisions":0,"send_failures":0})")) << stored.substr(0, 40);
    auto reopened = Outbox::open(path());
    EXPECT_EQ(drain(reopened), "q0 q1 q2") << "awareness is never stored";
    EXPECT_FALSE(reopened.persistence_failed());
    reopened.push(frame("doc.seed"), false);
    EXPECT_EQ(ids(reopened), "[0,1,2,4]") << "ids go on from the stored next id";
}

TEST_F(CollabOutbox, KilledWhilePushingAlwaysLeavesAFileThatReads) {
    for (int round = 0; round < 4; ++round) {
        std::error_code ignored;
        fs::remove(path(), ignored);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto box = Outbox::open(path());
            for (std::uint64_t i = 0;; ++i) {
                box.push(frame("ops", {{"commit_id", "c" + std::to_string(i)}, {"pad", std::string(20000, 'p')}}), false);
                if (i % 3 == 2) box.acknowledge("c" + std::to_string(i - 1));
            }
        }
        // Kill at a different depth each round, once the queue has grown.
        const std::size_t wanted = 5 + 17 * static_cast<std::size_t>(round);
        for (;;) {
            auto seen = Outbox::open(path());
            if (seen.queued().size() >= wanted) break;
            std::this_thread::yield();
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        auto after = Outbox::open(path());
        EXPECT_FALSE(after.persistence_failed()) << "round " << round;
        const auto queue = after.queued();
        EXPECT_GE(queue.size() + 1, wanted) << "an acknowledgement may follow the count it was killed at";
        for (std::size_t i = 1; i < queue.size(); ++i) EXPECT_LT(queue[i - 1].id, queue[i].id);
    }
}

}  // namespace
}  // namespace tavik::server::collab::outbox
