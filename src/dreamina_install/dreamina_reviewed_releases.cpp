#include "dreamina_install/dreamina_install.hpp"

namespace tavik::dreamina {

// Releases whose artefacts a person has downloaded, checked and recorded
// here (size and SHA-256 per artefact). Empty until such values exist: an
// unreviewed release is refused rather than run.
const ReviewedTable& reviewed_releases() {
    static const ReviewedTable table{};
    return table;
}

}  // namespace tavik::dreamina
