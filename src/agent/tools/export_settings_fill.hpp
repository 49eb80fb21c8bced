#pragma once
// The agent's partial export settings made whole: defaults drawn from the
// sequence's own format, every key the agent gave laid over them, and the
// result read by the ordinary ExportSettings reader, so that an agent's
// settings are judged, and refused, with the same texts as the page's.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "types/export/settings.hpp"

namespace tavik::commands::agent_tools::export_settings_fill {

struct SequenceFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
};

using GivenSettings = std::optional<std::map<std::string, nlohmann::json>>;

// The defaults object with the given keys laid over it, each replacing a
// default of its name whole; keys the settings do not know are carried on.
nlohmann::json merged(const GivenSettings& given, const SequenceFormat& format);

// `merged`, read as ExportSettings; a failure is the reader's own text.
std::expected<types::export_::ExportSettings, std::string> complete(const GivenSettings& given,
                                                                    const SequenceFormat& format);

}  // namespace tavik::commands::agent_tools::export_settings_fill
