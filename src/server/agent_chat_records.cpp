#include "server/agent_chat_records.hpp"

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::server::agent::AgentAttachmentBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::ProjectIntelligence);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::CreativeAssetContextBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::MentionBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::ActiveSequenceBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::ViewportBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::AgentExecutionPolicyBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::screen::VisibleCanvasNodeBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::screen::AgentScreenBody);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::MediaMeta);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::ClipAnalysis);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::MediaIntelligence);
TAVIK_JSON_INSTANTIATE(tavik::server::agent::AgentContextBody);
