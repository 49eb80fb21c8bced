#pragma once
// The process-wide gate of project creation: at most one local, managed or
// team creation runs at a time, so two of them never claim one folder or
// race for the window.

#include "runtime/sync.hpp"

namespace tavik::commands::project {

// Created on first use; lives as long as the process.
runtime::AsyncMutex& create_local_project_gate();

}  // namespace tavik::commands::project
