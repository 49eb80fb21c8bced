// The headers nearly every source of the back end includes, compiled once
// (cmake/PrecompiledHeaders.cmake): the standard library, formatting, JSON
// and the run time, which the lowest layers read too. Only what most sources
// already include belongs here: a header added for one source makes every
// source wait for it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
