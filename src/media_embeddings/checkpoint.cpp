#include "media_embeddings/checkpoint.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "media_embeddings/policy.hpp"
#include "media_embeddings/runtime.hpp"
#include "media_embeddings/sqlite_connection.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE_WRITTEN(tavik::media_embeddings::checkpoint::windows::CandidateWindow);

namespace tavik::media_embeddings::checkpoint {

namespace fs = std::filesystem;
using sqlite_connection::cache_error;
using sqlite_connection::Db;
using sqlite_connection::Stmt;
using sqlite_connection::transaction;

namespace {

constexpr int kVectorBytes = 1024;
constexpr double kTranscriptFit = 6.25e-05;
constexpr int kTranscriptLimit = 16384;
constexpr std::string_view kModalities[] = {"video-audio", "speech", "image", "video", "audio"};

constexpr const char* kSchema =
    "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS metadata(id INTEGER PRIMARY KEY CHECK(id=1), contract TEXT NOT NULL,"
    " revision TEXT NOT NULL, fingerprint TEXT NOT NULL, dimensions INTEGER NOT NULL, duration REAL NOT NULL,"
    " image INTEGER NOT NULL, total INTEGER NOT NULL, active INTEGER NOT NULL, published INTEGER);"
    "CREATE TABLE IF NOT EXISTS generations(generation INTEGER PRIMARY KEY, completed INTEGER NOT NULL,"
    " segments INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vectors(generation INTEGER NOT NULL, position INTEGER NOT NULL,"
    " modality TEXT NOT NULL, source_in REAL NOT NULL, source_out REAL NOT NULL, vector BLOB NOT NULL,"
    " PRIMARY KEY(generation, position, modality));"
    "CREATE INDEX IF NOT EXISTS vectors_receipt ON vectors(generation,position,length(vector));";
constexpr const char* kSpeechSchema =
    "CREATE TABLE IF NOT EXISTS speech_generations(generation INTEGER PRIMARY KEY, contract TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS speech_checks(generation INTEGER NOT NULL, position INTEGER NOT NULL"
    " CHECK(position>=0), transcript TEXT, PRIMARY KEY(generation,position));";

struct CheckpointState {
    Progress progress;
    std::int64_t active = 0;
    std::optional<std::int64_t> published;
};

bool decode_blob(std::span<const unsigned char> blob, std::vector<float>& out) {
    if (blob.size() != kVectorBytes) return false;
    out.resize(EMBEDDING_DIMENSIONS);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), blob.data(), kVectorBytes);
    } else {
        for (std::size_t i = 0; i < EMBEDDING_DIMENSIONS; ++i) {
            std::uint32_t bits = 0;
            for (int b = 3; b >= 0; --b) bits = (bits << 8) | blob[i * 4 + static_cast<std::size_t>(b)];
            out[i] = std::bit_cast<float>(bits);
        }
    }
    return index::valid_vector(out);
}

// One stored vector: the check `index::valid_vector` makes and its
// similarity to `query`, in a single pass over the values. The sum of
// squares is taken exactly as the check takes it (single precision, index
// order), so the same vectors pass; a non-finite value makes that sum
// infinite or NaN and fails it as the check's own finiteness test would.
// Both sums run side by side instead of one pass after the other.
bool score_blob(std::span<const unsigned char> blob, std::span<const float> query, std::vector<float>& values,
                float& score) {
    if constexpr (std::endian::native == std::endian::little) {
        if (blob.size() != kVectorBytes) return false;
        values.resize(EMBEDDING_DIMENSIONS);
        std::memcpy(values.data(), blob.data(), kVectorBytes);
        float squares = 0;
        float dot = -0.0f;
        for (std::size_t i = 0; i < EMBEDDING_DIMENSIONS; ++i) {
            squares += values[i] * values[i];
            dot += query[i] * values[i];
        }
        score = dot;
        return std::fabs(squares - 1.0f) < 0.01f;
    } else {
        if (!decode_blob(blob, values)) return false;
        score = -0.0f;
        for (std::size_t i = 0; i < EMBEDDING_DIMENSIONS; ++i) score += query[i] * values[i];
        return true;
    }
}

std::vector<unsigned char> encode_blob(std::span<const float> v) {
    std::vector<unsigned char> out(kVectorBytes);
    for (std::size_t i = 0; i < EMBEDDING_DIMENSIONS; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(v[i]);
        for (int b = 0; b < 4; ++b) out[i * 4 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return out;
}

namespace speech_profile {

Expected<void> start(sqlite3* db, std::int64_t g) {
    return Stmt(db, "INSERT OR REPLACE INTO speech_generations VALUES(?1,?2)").bind(1, g).bind(2, speech::SPEECH_CONTRACT).run();
}

bool expected(sqlite3* db, std::int64_t g) {
    Stmt s(db, "SELECT contract FROM speech_generations WHERE generation=?1");
    s.bind(1, g);
    return s.step() == SQLITE_ROW && s.text(0) == speech::SPEECH_CONTRACT;
}

bool covered(sqlite3* db, std::int64_t g, std::int64_t n) {
    if (!expected(db, g)) return false;
    Stmt s(db, "SELECT COUNT(*) FROM speech_checks WHERE generation=?1 AND position<?2");
    s.bind(1, g).bind(2, n);
    return s.step() == SQLITE_ROW && s.integer(0) == n;
}

Expected<void> mark(sqlite3* db, std::int64_t g, std::int64_t position, const std::optional<speech::Transcript>& t) {
    Stmt s(db, "INSERT INTO speech_checks VALUES(?1,?2,?3)");
    s.bind(1, g).bind(2, position);
    if (t) {
        auto text = json::to_text(*t);
        if (!text) return std::unexpected(EmbeddingError::json(text.error().to_string()));
        s.bind(3, std::string_view(*text));
    } else {
        s.bind_null(3);
    }
    return s.run();
}

Expected<void> prune(sqlite3* db, std::int64_t g, std::optional<std::int64_t> keep) {
    for (const char* sql : {"DELETE FROM speech_generations WHERE generation<>?1 AND generation<>COALESCE(?2,-1)",
                            "DELETE FROM speech_checks WHERE generation<>?1 AND generation<>COALESCE(?2,-1)"}) {
        if (auto r = Stmt(db, sql).bind(1, g).bind(2, keep).run(); !r) return r;
    }
    return {};
}

}  // namespace speech_profile

Expected<Db> read_connection(const fs::path& folder, std::string_view key) {
    auto path = file_path(folder, key);
    if (!path) return std::unexpected(path.error());
    auto db = Db::open(*path, Db::Mode::read);
    if (!db) return db;
    if (auto begun = db->exec("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
    return db;
}

Expected<CheckpointState> load_state(sqlite3* db, std::string_view key) {
    Stmt meta(db, "SELECT contract,revision,fingerprint,dimensions,duration,image,total,active,published FROM metadata WHERE id=1");
    if (meta.step() != SQLITE_ROW) return cache_error(db);
    CheckpointState st;
    const std::string contract = meta.text(0), revision = meta.text(1), fingerprint = meta.text(2);
    const std::int64_t dimensions = meta.integer(3);
    st.progress.duration = meta.real(4);
    st.progress.image = meta.integer(5) != 0;
    st.progress.total = meta.integer(6);
    st.active = meta.integer(7);
    if (!meta.null(8)) st.published = meta.integer(8);

    Stmt gen(db, "SELECT completed,segments FROM generations WHERE generation=?1");
    gen.bind(1, st.active);
    if (gen.step() != SQLITE_ROW) return cache_error(db);
    st.progress.completed = gen.integer(0);
    st.progress.segments = gen.integer(1);

    Stmt counts(db, "SELECT COUNT(*),COUNT(DISTINCT position),COALESCE(SUM(length(vector)<>?2),0) FROM vectors WHERE generation=?1");
    counts.bind(1, st.active).bind(2, std::int64_t{kVectorBytes});
    if (counts.step() != SQLITE_ROW) return cache_error(db);
    const std::int64_t rows = counts.integer(0), positions = counts.integer(1), wrong = counts.integer(2);

    const auto& p = st.progress;
    bool ok = contract == CHECKPOINT_CONTRACT && revision == runtime::REVISION && fingerprint == key &&
              dimensions == static_cast<std::int64_t>(EMBEDDING_DIMENSIONS) && p.total >= 1 &&
              std::isfinite(p.duration) && !(p.duration < 0);
    if (ok && p.image) {
        ok = p.total == 1;
    } else if (ok) {
        // The same count begin_profile stored.
        auto windows = policy::window_count(false, p.duration);
        ok = windows && static_cast<std::int64_t>(*windows) == p.total;
    }
    ok = ok && p.completed >= 0 && p.completed <= p.total && p.segments >= 0 &&
         ((p.completed == 0) == (p.segments == 0)) && wrong == 0 && positions == p.completed && rows == p.segments;
    if (!ok) return invalid("Invalid checkpoint receipt");
    st.progress.searchable = p.segments > 0 || st.published.has_value();
    st.progress.speech_ready = p.image || (p.completed == p.total && speech_profile::covered(db, st.active, p.total));
    return st;
}

struct Entry {
    std::int64_t position;
    windows::CandidateWindow window;
};

// The three best windows, one entry per position (its best modality).
class Selection {
public:
    // Whether a window of this score could enter the list.
    bool could_take(float score) const { return entries_.size() < 3 || score > entries_[2].window.score; }
    void consider(std::int64_t position, windows::CandidateWindow window) {
        if (!could_take(window.score)) return;
        auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.position == position; });
        if (same != entries_.end()) {
            // Rows may come in any order: on a tie the modality that sorts
            // first keeps the position, as a scan in (position, modality)
            // order would leave it.
            if (same->window.score > window.score ||
                (same->window.score == window.score && same->window.modality <= window.modality)) {
                return;
            }
            entries_.erase(same);
        }
        entries_.push_back({position, std::move(window)});
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            const auto order = std::strong_order(a.window.score, b.window.score);
            if (order != 0) return order > 0;
            return a.position < b.position;
        });
        if (entries_.size() > 3) entries_.resize(3);
    }
    std::vector<windows::CandidateWindow> finish() && {
        std::vector<windows::CandidateWindow> out;
        for (auto& e : entries_) out.push_back(std::move(e.window));
        return out;
    }

private:
    std::vector<Entry> entries_;
};

}  // namespace

bool valid_media_key(std::string_view key) {
    if (key.empty() || key.size() > 128) return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Expected<fs::path> file_path(const fs::path& folder, std::string_view key) {
    if (!valid_media_key(key)) return invalid("Invalid media key");
    return folder / ("2-" + std::string(runtime::REVISION) + "-256-" + std::string(key) + ".sqlite");
}

std::optional<Progress> status(const fs::path& folder, std::string_view key) {
    auto db = read_connection(folder, key);
    if (!db) return std::nullopt;
    auto st = load_state(db->get(), key);
    if (!st) return std::nullopt;
    return st->progress;
}

std::optional<std::int64_t> selected_generation(const fs::path& folder, std::string_view key) {
    auto db = read_connection(folder, key);
    if (!db) return std::nullopt;
    auto st = load_state(db->get(), key);
    if (!st) return std::nullopt;
    return st->published.value_or(st->active);
}

Expected<Progress> begin_profile(const fs::path& folder, std::string_view key, bool image, bool refresh, bool speech,
                                 double duration) {
    auto total = policy::window_count(image, duration);
    if (!total) return std::unexpected(total.error());
    auto path = file_path(folder, key);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(EmbeddingError::io(ec));
    std::error_code exists_error;
    if (fs::exists(*path, exists_error) && !status(folder, key)) {
        // Unreadable, of another contract or inconsistent: rebuilt from scratch.
        if (!fs::remove(*path, ec) && ec) return std::unexpected(EmbeddingError::io(ec));
    }
    auto db = Db::open(*path, Db::Mode::create);
    if (!db) return std::unexpected(db.error());
    if (auto r = db->exec(kSchema); !r) return std::unexpected(r.error());
    if (auto r = db->exec(kSpeechSchema); !r) return std::unexpected(r.error());
    {
        Stmt any(db->get(), "SELECT EXISTS(SELECT 1 FROM metadata)");
        if (any.step() != SQLITE_ROW) return cache_error(db->get());
        if (any.integer(0) == 0) {
            auto made = transaction(*db, [&]() -> Expected<void> {
                auto r = Stmt(db->get(), "INSERT INTO metadata VALUES (1,?1,?2,?3,?4,?5,?6,?7,1,NULL)")
                             .bind(1, CHECKPOINT_CONTRACT)
                             .bind(2, runtime::REVISION)
                             .bind(3, key)
                             .bind(4, std::int64_t{256})
                             .bind(5, duration)
                             .bind(6, std::int64_t{image ? 1 : 0})
                             .bind(7, std::int64_t{*total})
                             .run();
                if (!r) return r;
                return Stmt(db->get(), "INSERT INTO generations VALUES(1,0,0)").run();
            });
            if (!made) return std::unexpected(made.error());
        }
    }
    auto st = load_state(db->get(), key);
    if (!st) return std::unexpected(st.error());
    if (st->progress.duration != duration || st->progress.image != image || st->progress.total != *total) {
        return invalid("Source duration differs from checkpoint");
    }
    bool fresh = refresh;
    if (speech) {
        const bool covered = speech_profile::covered(db->get(), st->active, st->progress.completed);
        if (!refresh && (covered || st->progress.completed == 0)) {
            if (!covered) {
                if (auto r = speech_profile::start(db->get(), st->active); !r) return std::unexpected(r.error());
            }
        } else {
            fresh = true;
        }
    }
    if (fresh) {
        const std::int64_t g = st->active + 1;
        const std::optional<std::int64_t> p = st->published;
        auto switched = transaction(*db, [&]() -> Expected<void> {
            sqlite3* d = db->get();
            if (auto r = Stmt(d, "INSERT INTO generations VALUES(?1,0,0)").bind(1, g).run(); !r) return r;
            if (auto r = Stmt(d, "UPDATE metadata SET active=?1 WHERE id=1").bind(1, g).run(); !r) return r;
            if (speech) {
                if (auto r = speech_profile::start(d, g); !r) return r;
            }
            const char* drops[] = {"DELETE FROM vectors WHERE generation<>?1 AND generation<>COALESCE(?2,-1)",
                                   "DELETE FROM generations WHERE generation<>?1 AND generation<>COALESCE(?2,-1)"};
            for (const char* sql : drops) {
                if (auto r = Stmt(d, sql).bind(1, g).bind(2, p).run(); !r) return r;
            }
            return speech_profile::prune(d, g, p);
        });
        if (!switched) return std::unexpected(switched.error());
    }
    auto reloaded = load_state(db->get(), key);
    if (!reloaded) return std::unexpected(reloaded.error());
    return reloaded->progress;
}

Expected<Progress> append_window(const fs::path& folder, std::string_view key, std::int64_t position,
                                 const std::vector<index::Segment>& segments, bool speech,
                                 const std::optional<speech::Transcript>& transcript) {
    auto path = file_path(folder, key);
    if (!path) return std::unexpected(path.error());
    // Never creates the file: appending to an item that was never prepared
    // fails without leaving an empty file behind.
    auto db = Db::open(*path, Db::Mode::write);
    if (!db) return std::unexpected(db.error());
    auto st = load_state(db->get(), key);
    if (!st) return std::unexpected(st.error());
    const auto& p = st->progress;
    const double start = p.image ? 0 : static_cast<double>(position) * policy::kWindowSeconds;
    const double end = p.image ? 0 : std::min(start + policy::kWindowSeconds, p.duration);
    if (speech) {
        const auto spoken = std::count_if(segments.begin(), segments.end(), [](const index::Segment& s) { return s.modality == "speech"; });
        bool ok = speech_profile::expected(db->get(), st->active) && spoken == (transcript ? 1 : 0);
        if (ok && transcript) {
            ok = transcript->valid() && transcript->maximum_contiguous_speech_seconds <= (end - start) + kTranscriptFit;
        }
        if (!ok) return invalid("Invalid speech window or transcript");
    }
    bool ok = position == p.completed && position < p.total && !segments.empty();
    for (const auto& s : segments) {
        if (!ok) break;
        ok = s.source_in == start && s.source_out == end && index::valid_vector(s.vector) &&
             std::find(std::begin(kModalities), std::end(kModalities), s.modality) != std::end(kModalities);
    }
    if (!ok) return invalid("Invalid or out-of-order source window");
    const std::int64_t g = st->active;
    auto stored = transaction(*db, [&]() -> Expected<void> {
        sqlite3* d = db->get();
        for (const auto& s : segments) {
            const auto blob = encode_blob(s.vector);
            auto r = Stmt(d, "INSERT INTO vectors VALUES(?1,?2,?3,?4,?5,?6)")
                         .bind(1, g)
                         .bind(2, position)
                         .bind(3, std::string_view(s.modality))
                         .bind(4, start)
                         .bind(5, end)
                         .bind_blob(6, blob.data(), static_cast<int>(blob.size()))
                         .run();
            if (!r) return r;
        }
        auto r = Stmt(d, "UPDATE generations SET completed=completed+1, segments=segments+?1 WHERE generation=?2")
                     .bind(1, static_cast<std::int64_t>(segments.size()))
                     .bind(2, g)
                     .run();
        if (!r) return r;
        if (speech) {
            if (auto m = speech_profile::mark(d, g, position, transcript); !m) return m;
        }
        if (position + 1 == p.total) {
            if (auto u = Stmt(d, "UPDATE metadata SET published=active WHERE id=1").run(); !u) return u;
            if (auto v = Stmt(d, "DELETE FROM vectors WHERE generation<>?1").bind(1, g).run(); !v) return v;
            if (auto s = speech_profile::prune(d, g, std::nullopt); !s) return s;
            if (auto x = Stmt(d, "DELETE FROM generations WHERE generation<>?1").bind(1, g).run(); !x) return x;
        }
        return {};
    });
    if (!stored) return std::unexpected(stored.error());
    auto reloaded = load_state(db->get(), key);
    if (!reloaded) return std::unexpected(reloaded.error());
    return reloaded->progress;
}

std::optional<Match> best_with_speech(const fs::path& folder, std::string_view key, std::span<const float> query) {
    if (!index::valid_vector(query)) return std::nullopt;
    auto db = read_connection(folder, key);
    if (!db) return std::nullopt;
    auto st = load_state(db->get(), key);
    if (!st) return std::nullopt;
    sqlite3* d = db->get();
    const std::int64_t g = st->published.value_or(st->active);
    // In table order, which a scan reads fastest; the tie rules below give
    // the answer a scan in (position, modality) order would.
    Stmt rows(d, "SELECT source_in,source_out,modality,vector,position FROM vectors WHERE generation=?1");
    rows.bind(1, g);
    Selection selection;
    std::optional<index::Segment> best;
    std::int64_t best_position = 0;
    float best_score = 0;
    std::vector<float> values;
    for (;;) {
        const int rc = rows.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return std::nullopt;
        float score = 0;
        if (!score_blob(rows.blob(3), query, values, score)) return std::nullopt;
        // Most rows neither lead nor enter the three best: their other
        // columns are not read.
        if (best && score < best_score && !selection.could_take(score)) continue;
        const double in = rows.real(0), out = rows.real(1);
        const std::int64_t position = rows.integer(4);
        if (selection.could_take(score)) selection.consider(position, {score, in, out, rows.text(2)});
        const bool earlier_tie = best && score == best_score &&
                                 (position < best_position ||
                                  (position == best_position && rows.text(2) < best->modality));
        if (!best || score > best_score || earlier_tie) {
            best = index::Segment{rows.text(2), values, in, out};
            best_position = position;
            best_score = score;
        }
    }
    Progress progress = st->progress;
    if (st->published) {
        Stmt seg(d, "SELECT segments FROM generations WHERE generation=?1");
        seg.bind(1, g);
        if (seg.step() != SQLITE_ROW) return std::nullopt;
        progress.segments = seg.integer(0);
        progress.completed = progress.total;
        progress.speech_ready = progress.image || speech_profile::covered(d, g, progress.total);
    }
    if (!best) return std::nullopt;
    std::optional<speech::Transcript> transcript;
    if (best->modality == "speech") {
        Stmt t(d, "SELECT transcript FROM speech_checks WHERE generation=?1 AND position=?2 AND length(transcript)<=?3");
        t.bind(1, g).bind(2, best_position).bind(3, std::int64_t{kTranscriptLimit});
        if (t.step() == SQLITE_ROW && !t.null(0)) {
            auto read = json::from_text<speech::Transcript>(t.text(0));
            if (read && read->valid() &&
                read->maximum_contiguous_speech_seconds <= (best->source_out - best->source_in) + kTranscriptFit) {
                transcript = std::move(*read);
            }
        }
    }
    return Match{std::move(*best), std::move(selection).finish(), std::move(transcript), progress, g, best_score};
}

}  // namespace tavik::media_embeddings::checkpoint
