#pragma once
// What critiques remember per project: the serious flaws the watcher named,
// per reference, in the cut's own time, and the moments it singled out per
// exact window. Kept in `.tavik/agent/critique-flaws.json`, read once per
// project root and then served from a process-wide cache that writes every
// change through. A missing, damaged or incomplete file is an empty memory:
// the next critique simply judges afresh.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::watch_prior {

inline constexpr std::string_view kFlawsFile = "critique-flaws.json";
inline constexpr std::size_t kRecalledFlaws = 20;
inline constexpr std::size_t kKeptMoments = 8;
inline constexpr std::size_t kMemoryTextChars = 600;

// {"flaws": {reference id: [flaw]}, "studied": {window key: [moment]}}.
struct Memory {
    nlohmann::json flaws = nlohmann::json::object();
    nlohmann::json studied = nlohmann::json::object();
};

// The memory of a JSON value; none unless both members are objects.
std::optional<Memory> memory_of(const nlohmann::json& value);
nlohmann::json memory_json(const Memory& memory);

// "{reference}@{round(start × 100)}@{round(end × 100)}".
std::string window_key(std::string_view reference_id, double start, double end);

// The flaw moved by `offset` seconds, its texts cut to 600 characters;
// none without numeric "start" and "end".
std::optional<nlohmann::json> shifted(const nlohmann::json& flaw, double offset);

// The stored flaws of the reference starting inside [start, end), in window
// time, at most 20.
nlohmann::json prior(const std::filesystem::path& root, std::string_view reference_id, double start, double end);
// The watcher's "blocker" and "major" flaws of the window (in window time)
// replace the stored flaws that start inside it.
void remember(const std::filesystem::path& root, std::string_view reference_id, const nlohmann::json& flaws,
              double start, double end);

nlohmann::json moments(const std::filesystem::path& root, std::string_view reference_id, double start, double end);
// Up to 8 of the watcher's moments replace the window's; none leaves the
// old ones.
void remember_moments(const std::filesystem::path& root, std::string_view reference_id, const nlohmann::json& moments,
                      double start, double end);

// Forgets every cached root, for tests that change the files underneath.
void forget_cached_roots();

}  // namespace tavik::commands::agent_tools::watch_prior
