// EditCommand's copy assignment, compiled on its own (see edit_command_value.cpp).
#include "edit/edit_command_kinds.hpp"

namespace tavik::commands::edit {

EditCommand& EditCommand::operator=(const EditCommand& other) = default;

}  // namespace tavik::commands::edit
