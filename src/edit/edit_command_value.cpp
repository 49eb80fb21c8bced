// The value operations of EditCommand. Each visits all 168 kinds and
// instantiates every kind's own copy, move or destruction, which makes them
// the costliest code of the program to compile: together about two minutes
// and 4.5 GB under the sanitizers. They are compiled once, here and in the
// four files beside this one (copy, move, and the two assignments), so that
// no file that copies a command pays for them and the five compile side by
// side in the build's pool for heavy sources. Each still takes one to two
// minutes: every alternative a variant constructs instantiates the chain of
// nested unions down to it, so a copy of all 168 instantiates some 14,000
// constructors.
#include "edit/edit_command_kinds.hpp"

namespace tavik::commands::edit {

EditCommand::EditCommand() = default;
EditCommand::~EditCommand() = default;

}  // namespace tavik::commands::edit
