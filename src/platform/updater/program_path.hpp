#pragma once
// Where the running program was started from, resolved once while the
// process starts. An installed update swaps the install folder, after which
// /proc/self/exe names the replaced (deleted) program; a restart must start
// the path, which then holds the new one.

#include <filesystem>

namespace tavik::platform::updater {

// Empty when /proc/self/exe could not be read.
const std::filesystem::path& launched_program();

// The folder an update replaces: the folder above "bin" for a program in
// <prefix>/bin (its data lives in <prefix>/share/tavik), else the program's
// own folder.
std::filesystem::path install_folder_of(const std::filesystem::path& program);

}  // namespace tavik::platform::updater
