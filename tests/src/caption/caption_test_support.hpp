#pragma once
// What the caption file tests share: caption files as JSON a table can
// state, files on disk, and the packet times ffprobe reads from a file.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/caption/file.hpp"
#include "support/shell_command.hpp"
#include "utils/json/json.hpp"

namespace tavik::caption {

// Warnings as gtest shows them: "line kind: detail".
inline void PrintTo(const CaptionImportWarning& w, std::ostream* os) {
    *os << (w.line ? std::to_string(*w.line) : std::string("-")) << " "
        << json::Codec<WarningKind>::variants[static_cast<std::size_t>(w.kind)].name << ": " << w.detail;
}

}  // namespace tavik::caption

namespace tavik::caption::testing {

// The file's JSON with every UUID replaced by "#1", "#2", … in order of
// first appearance: fresh ids compare, while references between them (a
// cue's style id, a layer's default style) still must match.
inline nlohmann::json file_json(const types::caption::CaptionFile& file) {
    const auto text = json::to_text(file);
    if (!text) return nlohmann::json("unwritable: " + text.error().to_string());
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::map<std::string, std::string> names;
    std::string out;
    auto from = text->cbegin();
    for (std::sregex_iterator it(text->begin(), text->end(), uuid), end; it != end; ++it) {
        out.append(from, (*it)[0].first);
        auto [name, fresh] = names.try_emplace(it->str(), "#" + std::to_string(names.size() + 1));
        out += name->second;
        from = (*it)[0].second;
    }
    out.append(from, text->cend());
    return nlohmann::json::parse(out);
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "start end" per packet of the file's first stream, in seconds with
// millisecond precision, as ffprobe demuxes them; nothing when it fails.
inline std::vector<std::string> ffprobe_packet_times(const std::filesystem::path& path) {
    const auto out = test::shell_output(
        "ffprobe -v error -show_packets -show_entries packet=pts_time,duration_time -of csv=p=0 " +
        test::shell_quote(path.string()));
    std::vector<std::string> times;
    if (!out) return times;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        const double start = std::stod(line.substr(0, comma));
        const double duration = std::stod(line.substr(comma + 1));
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.3f %.3f", start, start + duration);
        times.emplace_back(buffer);
    }
    return times;
}

// Whether ffmpeg demuxes every packet of the file without a complaint.
inline bool ffmpeg_reads_cleanly(const std::filesystem::path& path) {
    const auto out = test::shell_output("ffmpeg -nostdin -v warning -i " + test::shell_quote(path.string()) +
                                        " -map 0 -c copy -f null - 2>&1");
    return out && out->empty();
}

}  // namespace tavik::caption::testing
