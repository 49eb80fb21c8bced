#pragma once
// Where the built-in Dreamina tool keeps its runtime: the folder a
// "TAVIK_DREAMINA_RUNTIME_ROOT" base names, else the application's data
// folder's "runtimes", each joined with "dreamina". Its "downloads" folder
// is the only place a local Dreamina result may be taken from.

#include <filesystem>
#include <optional>

namespace tavik::dreamina {

// None when no base can be found (no override and no data folder).
std::optional<std::filesystem::path> dreamina_root();

}  // namespace tavik::dreamina
