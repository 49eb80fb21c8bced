#pragma once
// Bins with readable ids for the bin directory tests: bin(2, "B", 1) is bin
// number 2, named "B", inside bin 1.

#include <cstdio>
#include <optional>
#include <string>

#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::folder_testing {

inline utils::Uuid uid(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012u", n);
    return *utils::Uuid::parse(text);
}

inline types::MediaFolder bin(unsigned id, std::string name, std::optional<unsigned> parent = std::nullopt) {
    return {uid(id), std::move(name), parent ? std::optional(uid(*parent)) : std::nullopt};
}

}  // namespace tavik::commands::project::folder_testing
