#pragma once
// What the Dreamina server process remembers between requests: the sign-in
// in progress, the account's canvas, the draft nodes and quotes of the
// approval cards, uploaded references and the live model listings. Nothing
// of it is written to disk; a change of account forgets all of it but the
// listings, which do not depend on the account.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavik::dreamina {

namespace catalog {

enum class GenerationKind { image, video };

// "image" / "video": the value of --type= and a model row's "output_type".
const char* kind_name(GenerationKind kind);
// "t2i" / "t2v".
const char* base_mode(GenerationKind kind);

}  // namespace catalog

struct DraftNode {
    std::string project_id;
    std::string node_id;
    catalog::GenerationKind kind = catalog::GenerationKind::image;
};

struct Approval {
    std::string project_id;
    std::string node_id;
    catalog::GenerationKind kind = catalog::GenerationKind::image;
    std::string signature;
    std::int64_t credits = 0;
};

struct RuntimeState {
    std::optional<std::string> pending_device_code;
    std::optional<std::string> canvas_id;
    std::map<std::string, DraftNode> draft_nodes;     // by client context
    std::map<std::string, Approval> approvals;        // by approval id
    std::map<std::string, std::string> upload_cache;  // upload key -> resource id
    std::map<catalog::GenerationKind, std::map<std::string, nlohmann::json>> catalogue_cache;
};

// The process's state, locked while the guard lives. Hold it only to read
// or change members, never across a run of the tool or a file operation.
class LockedRuntime {
public:
    RuntimeState* operator->() { return state_; }
    RuntimeState& operator*() { return *state_; }

private:
    friend LockedRuntime runtime();
    LockedRuntime(std::unique_lock<std::mutex> lock, RuntimeState* state) : lock_(std::move(lock)), state_(state) {}
    std::unique_lock<std::mutex> lock_;
    RuntimeState* state_;
};

LockedRuntime runtime();

// Sign-out and a completed sign-in: everything of the account goes.
void forget_account(RuntimeState& state);

// The model identifier after "t2i/" or "t2v/", or "<model> is not a
// Dreamina image model" (or video).
std::expected<std::string, std::string> split_model(catalog::GenerationKind kind, const nlohmann::json& params);

}  // namespace tavik::dreamina
