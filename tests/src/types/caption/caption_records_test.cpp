// The caption records read from JSON text, from a value tree and from held-
// back content, against the reference reader's table.

#include <gtest/gtest.h>

#include "../record_table.hpp"
#include "caption/diagnostics.hpp"
#include "types/caption/ass_clip.hpp"
#include "types/caption/ass_meta.hpp"
#include "types/caption/ass_origin.hpp"
#include "types/caption/style.hpp"
#include "types/caption/style_override.hpp"
#include "types/caption/vtt_meta.hpp"

namespace tavik::types::caption {
namespace {

TEST(CaptionRecords, MatchReferenceTable) {
    using testing::outcomes_of;
    const std::size_t rows = testing::check_table(
        "../caption/record_cases.jsonl",
        {
            {"CaptionStyle", outcomes_of<CaptionStyle>()},
            {"CueStyleOverride", outcomes_of<CueStyleOverride>()},
            {"AssAlignment", outcomes_of<AssAlignment>()},
            {"BorderStyle", outcomes_of<BorderStyle>()},
            {"CaptionImportWarning", outcomes_of<tavik::caption::CaptionImportWarning>()},
            {"VttHeader", outcomes_of<VttHeader>()},
            {"VttRegion", outcomes_of<VttRegion>()},
            {"AssScriptInfo", outcomes_of<AssScriptInfo>()},
            {"AssAuxSections", outcomes_of<AssAuxSections>()},
            {"CaptionAssClip", outcomes_of<CaptionAssClip>()},
            {"CaptionAssClipShape", outcomes_of<CaptionAssClipShape>()},
            {"CaptionAssOrigin", outcomes_of<CaptionAssOrigin>()},
        });
    EXPECT_GT(rows, 0U) << "the table was not found";
}

}  // namespace
}  // namespace tavik::types::caption
