#pragma once
// The sidecar of a project being saved, and putting it back onto a project
// rebuilt from its timeline text. Everything is keyed by id text; an entry
// whose id matches nothing is ignored. Neither direction fails.

#include <optional>

#include "bridge/sidecar/app_meta.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::bridge::sidecar {

// `version` 2 and no `project_id` (the multi-file save sets both);
// `sequence_captions` stays empty (attach_caption_documents_meta fills it).
// Values at their defaults are not stored.
AppMeta extract_app_meta(const types::ProjectState& project,
                         const std::optional<ServerLink>& server);

// Replaces `sequence_captions` with copies of the caption documents of every
// sequence that has any.
void attach_caption_documents_meta(AppMeta& meta, const types::ProjectState& project);

}  // namespace tavik::bridge::sidecar
