#pragma once
// The rows that cmake/gen_command_table.py generates from the argument,
// answer and failure columns of commands.tsv, in list order.
// Only command_rows.cpp and the generated source include this.

#include <cstddef>

#include "ipc/command_rows.hpp"

namespace tavik::ipc::detail {

extern const CommandRow kCommandRows[];
extern const std::size_t kCommandRowCount;

}  // namespace tavik::ipc::detail
