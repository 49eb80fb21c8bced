#pragma once
// Each Dreamina account gets one canvas of its own, "Tavik", whose id we
// choose (a UUID) and keep in "tavik-canvas-<account>" in the state folder,
// so every later process uses the same canvas. An older file shared by all
// accounts of the folder ("tavik-canvas-id") is adopted when the service
// lets the current account use that canvas; it is never written.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::dreamina {

runtime::Task<std::expected<std::string, std::string>> ensure_canvas();
runtime::Task<std::expected<void, std::string>> create_canvas(std::string identifier);
runtime::Task<std::optional<std::string>> read_canvas_id(std::filesystem::path path);
runtime::Task<std::expected<void, std::string>> write_canvas_id(std::filesystem::path path, std::string identifier);
std::expected<std::string, std::string> canvas_file_name(std::string_view account_identity);
// true: adopt; false: the service refused that canvas to this account.
std::expected<bool, std::string> adopts_shared_canvas(const std::expected<void, std::string>& outcome);

}  // namespace tavik::dreamina
