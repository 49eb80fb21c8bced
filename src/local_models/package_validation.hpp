#pragma once
// Manifest bytes to a validated package: the byte limit, the strict reader,
// then the fixed rule sequence of validate_package, whose first failing rule
// gives the one message. Purely structural: whether this machine could run
// the package is validate_executable_package's question.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "local_models/package_rules.hpp"
#include "local_models/package_schema.hpp"

namespace tavik::local_models {

inline constexpr std::size_t kPackageByteLimit = 4 * 1024 * 1024;

// `app_version` is the application's own package version ("0.80.0").
std::expected<ModelPackage, std::string> parse_package(std::string_view bytes, std::string_view app_version);
Check validate_package(const ModelPackage& package, std::string_view app_version);

}  // namespace tavik::local_models
