#pragma once
// Stopping a window's proxy job, for a close of its project.

#include "commands/proxy/jobs.hpp"
