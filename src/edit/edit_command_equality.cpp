// Comparing two commands visits all 168 kinds' own comparisons; kept apart
// from the other value operations so the two heavy files compile in parallel.
#include "edit/edit_command_kinds.hpp"

namespace tavik::commands::edit {

bool operator==(const EditCommand& a, const EditCommand& b) {
    return static_cast<const EditCommandVariant&>(a) == static_cast<const EditCommandVariant&>(b);
}

}  // namespace tavik::commands::edit
