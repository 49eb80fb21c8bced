// The value operations of EditCommand. They visit all 168 kinds, which makes
// this the costliest file of the program to compile; it is compiled once
// here, in the build's pool for heavy sources, instead of in every file that
// copies a command.
#include "commands/edit/edit_command_kinds.hpp"

namespace tavik::commands::edit {

EditCommand::EditCommand() = default;
EditCommand::EditCommand(const EditCommand& other) = default;
EditCommand::EditCommand(EditCommand&& other) noexcept = default;
EditCommand& EditCommand::operator=(const EditCommand& other) = default;
EditCommand& EditCommand::operator=(EditCommand&& other) noexcept = default;
EditCommand::~EditCommand() = default;

}  // namespace tavik::commands::edit
