#include "agent/tools/watch_prior.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "agent/tools/critique_memory.hpp"

namespace tavik::commands::agent_tools::watch_prior {

namespace {

struct Projects {
    std::mutex lock;
    std::map<std::filesystem::path, Memory> roots;
};

Projects& projects() {
    static Projects* const cache = new Projects();  // used until the process ends
    return *cache;
}

// Under the lock: the root's memory, read from its file on first use (never
// for the empty root, which lives only in the cache).
Memory& prior_memory_of(Projects& cache, const std::filesystem::path& root) {
    auto found = cache.roots.find(root);
    if (found != cache.roots.end()) return found->second;
    Memory memory;
    if (!root.empty()) {
        if (auto read = memory_of(critique_memory::read(root, kFlawsFile))) memory = std::move(*read);
    }
    return cache.roots.emplace(root, std::move(memory)).first->second;
}

void prior_write(const std::filesystem::path& root, const Memory& memory) {
    critique_memory::write(root, kFlawsFile, memory_json(memory));
}

// The first 600 characters (code points) of a string member, else "".
std::string prior_text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return "";
    const std::string& text = found->get_ref<const std::string&>();
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == kMemoryTextChars) return text.substr(0, i);
    }
    return text;
}

std::optional<double> prior_number(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

bool starts_inside(const nlohmann::json& flaw, double start, double end) {
    const std::optional<double> s = prior_number(flaw, "start");
    return s && *s >= start && *s < end;
}

}  // namespace

std::optional<Memory> memory_of(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto flaws = value.find("flaws");
    const auto studied = value.find("studied");
    if (flaws == value.end() || studied == value.end() || !flaws->is_object() || !studied->is_object()) {
        return std::nullopt;
    }
    Memory memory{*flaws, *studied};
    // Lists of another shape are forgotten, not trusted.
    for (auto* part : {&memory.flaws, &memory.studied}) {
        for (auto it = part->begin(); it != part->end();) {
            it = it->is_array() ? std::next(it) : part->erase(it);
        }
    }
    return memory;
}

nlohmann::json memory_json(const Memory& memory) {
    return nlohmann::json{{"flaws", memory.flaws}, {"studied", memory.studied}};
}

std::string window_key(std::string_view reference_id, double start, double end) {
    return fmt::format("{}@{}@{}", reference_id, std::llround(start * 100), std::llround(end * 100));
}

std::optional<nlohmann::json> shifted(const nlohmann::json& flaw, double offset) {
    const std::optional<double> start = prior_number(flaw, "start");
    const std::optional<double> end = prior_number(flaw, "end");
    if (!start || !end) return std::nullopt;
    const double s = std::max(offset + *start, 0.0);
    const double e = std::max({offset + *end, offset + *start, 0.0});
    return nlohmann::json{{"start", s},
                          {"end", e},
                          {"kind", prior_text(flaw, "kind")},
                          {"severity", prior_text(flaw, "severity")},
                          {"what", prior_text(flaw, "what")},
                          {"reference", prior_text(flaw, "reference")}};
}

nlohmann::json prior(const std::filesystem::path& root, std::string_view reference_id, double start, double end) {
    nlohmann::json out = nlohmann::json::array();
    Projects& cache = projects();
    std::lock_guard guard(cache.lock);
    const Memory& memory = prior_memory_of(cache, root);
    const auto list = memory.flaws.find(std::string(reference_id));
    if (list == memory.flaws.end()) return out;
    for (const nlohmann::json& flaw : *list) {
        if (out.size() >= kRecalledFlaws) break;
        if (!starts_inside(flaw, start, end)) continue;
        if (auto moved = shifted(flaw, -start)) out.push_back(std::move(*moved));
    }
    return out;
}

void remember(const std::filesystem::path& root, std::string_view reference_id, const nlohmann::json& flaws,
              double start, double end) {
    std::vector<nlohmann::json> serious;
    if (flaws.is_array()) {
        for (const nlohmann::json& flaw : flaws) {
            if (!flaw.is_object()) continue;
            const auto severity = flaw.find("severity");
            if (severity != flaw.end() && (*severity == "blocker" || *severity == "major")) serious.push_back(flaw);
        }
    }
    std::stable_sort(serious.begin(), serious.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
        return a["severity"] == "blocker" && b["severity"] != "blocker";
    });
    nlohmann::json kept = nlohmann::json::array();
    Projects& cache = projects();
    std::lock_guard guard(cache.lock);
    Memory& memory = prior_memory_of(cache, root);
    const std::string key(reference_id);
    if (const auto old = memory.flaws.find(key); old != memory.flaws.end()) {
        for (const nlohmann::json& flaw : *old) {
            if (!starts_inside(flaw, start, end)) kept.push_back(flaw);
        }
    }
    for (const nlohmann::json& flaw : serious) {
        if (auto moved = shifted(flaw, start)) kept.push_back(std::move(*moved));
    }
    memory.flaws[key] = std::move(kept);
    prior_write(root, memory);
}

nlohmann::json moments(const std::filesystem::path& root, std::string_view reference_id, double start, double end) {
    Projects& cache = projects();
    std::lock_guard guard(cache.lock);
    const Memory& memory = prior_memory_of(cache, root);
    const auto found = memory.studied.find(window_key(reference_id, start, end));
    return found == memory.studied.end() ? nlohmann::json::array() : *found;
}

void remember_moments(const std::filesystem::path& root, std::string_view reference_id, const nlohmann::json& moments,
                      double start, double end) {
    nlohmann::json taken = nlohmann::json::array();
    if (moments.is_array()) {
        for (const nlohmann::json& moment : moments) {
            if (taken.size() >= kKeptMoments) break;
            const std::optional<double> s = prior_number(moment, "start");
            const std::optional<double> e = prior_number(moment, "end");
            if (!s || !e) continue;
            taken.push_back({{"start", *s}, {"end", *e}, {"moment", prior_text(moment, "moment")}});
        }
    }
    if (taken.empty()) return;
    Projects& cache = projects();
    std::lock_guard guard(cache.lock);
    Memory& memory = prior_memory_of(cache, root);
    memory.studied[window_key(reference_id, start, end)] = std::move(taken);
    prior_write(root, memory);
}

void forget_cached_roots() {
    Projects& cache = projects();
    std::lock_guard guard(cache.lock);
    cache.roots.clear();
}

}  // namespace tavik::commands::agent_tools::watch_prior
