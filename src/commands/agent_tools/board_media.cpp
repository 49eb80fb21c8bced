#include "commands/agent_tools/board.hpp"
#include "commands/agent_tools/board_feedback.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>

#include "commands/published_file_agent_read.hpp"
#include "commands/v2v_frames.hpp"
#include "creative_assets/context.hpp"
#include "creative_assets/creative_space_media.hpp"
#include "media/describe_content_hash.hpp"
#include "generation/v2v_mlt.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/transfer.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/media_kind.hpp"
#include "types/time.hpp"
#include "types/timecode.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::board_media {

using nlohmann::json;

namespace {

const json kExtrasNull = nullptr;

const json& extras_member(const json& object, const char* key) {
    if (!object.is_object()) return kExtrasNull;
    auto it = object.find(key);
    return it == object.end() ? kExtrasNull : *it;
}

json text_elements(const json& list) {
    json out = json::array();
    if (!list.is_array()) return out;
    for (const auto& entry : list) {
        if (entry.is_string()) out.push_back(entry);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return utils::lossy_utf8(bytes);
}

bool media_id_ok(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

json team_comment(const production_contract::ProductionNote& note) {
    json reactions = json::array();
    if (note.reactions) {
        for (const auto& reaction : *note.reactions) {
            reactions.push_back(json{{"emoji", reaction.emoji}, {"count", reaction.user_ids.size()}});
        }
    }
    const std::size_t length = utils::utf8_length(note.body);
    json view{{"id", note.note_id},
              {"authorUserId", note.author_user_id},
              {"createdAt", note.created_at},
              {"text", board::bounded(note.body, 4000)},
              {"textLength", length},
              {"textTruncated", length > 4000},
              {"bodyRevision", note.body_revision ? json(*note.body_revision) : json(nullptr)},
              {"statusRevision", note.status_revision},
              {"attachmentIds", note.attachment_published_file_ids ? json(*note.attachment_published_file_ids)
                                                                   : json::array()},
              {"mentionUserIds", note.mention_user_ids ? json(*note.mention_user_ids) : json::array()},
              {"reactions", std::move(reactions)},
              {"resolved", note.status == production_contract::NoteStatus::resolved},
              {"byAgent", note.authored_by_agent}};
    if (note.version_id) view["versionId"] = *note.version_id;
    return view;
}

}  // namespace

json description_media(std::string_view description) {
    static constexpr std::string_view kOpen = "](tavik-board-media://";
    json out = json::array();
    std::size_t at = 0;
    while ((at = description.find(kOpen, at)) != std::string_view::npos) {
        const std::size_t start = at + kOpen.size();
        at = start;
        const std::size_t close = description.find(')', start);
        if (close == std::string_view::npos) break;
        const std::string_view target = description.substr(start, close - start);
        const std::size_t slash = target.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view kind = target.substr(0, slash);
        if (kind != "image" && kind != "video" && kind != "audio") continue;
        const std::size_t query = target.find("?name=", slash + 1);
        if (query == std::string_view::npos) continue;
        const std::string_view id = target.substr(slash + 1, query - slash - 1);
        if (!media_id_ok(id)) continue;
        out.push_back(json{{"id", std::string(id)},
                           {"kind", std::string(kind)},
                           {"name", percent_decoded(target.substr(query + 6))}});
    }
    return out;
}

json personal_comment(const json& note) {
    json reactions = json::array();
    const json& listed = extras_member(note, "reactions");
    if (listed.is_array()) {
        for (const auto& reaction : listed) {
            const json& users = extras_member(reaction, "userIds");
            reactions.push_back(json{{"emoji", extras_member(reaction, "emoji")},
                                     {"count", users.is_array() ? users.size() : 0}});
        }
    }
    const json& text = extras_member(note, "text");
    json view{{"id", extras_member(note, "id")},
              {"authorUserId", extras_member(note, "author_user_id")},
              {"createdAt", extras_member(note, "createdAt")},
              {"text", board::bounded(text.is_string() ? text.get_ref<const std::string&>() : "", 4000)},
              {"attachmentIds", text_elements(extras_member(note, "attachmentPublishedFileIds"))},
              {"mentionUserIds", text_elements(extras_member(note, "mentionUserIds"))},
              {"reactions", std::move(reactions)},
              {"byAgent", extras_member(note, "authored_by_agent") == json(true)}};
    if (note.is_object() && note.contains("status_to")) {
        view["statusChange"] = json{{"from", extras_member(note, "status_from")}, {"to", note.at("status_to")}};
    }
    return view;
}

json card_extras(const board::BoardSnapshot& board, std::string_view card_id) {
    std::vector<json> comments;
    std::string description;
    if (board.is_team()) {
        const auto& state = board.team().state;
        for (const auto& note : state.notes) {
            if (note.shot_id == card_id) comments.push_back(team_comment(note));
        }
        if (const auto* shot = board::team_shot(state, card_id)) description = shot->description;
    } else if (const json* card = board::personal_card(board.personal().document, card_id)) {
        const json& notes = extras_member(*card, "notes");
        if (notes.is_array()) {
            for (const auto& note : notes) comments.push_back(personal_comment(note));
        }
        const json& text = extras_member(*card, "description");
        if (text.is_string()) description = text.get<std::string>();
    }
    const std::size_t total = comments.size();
    json latest = json::array();
    for (std::size_t i = total > 50 ? total - 50 : 0; i < total; ++i) latest.push_back(std::move(comments[i]));
    return json{{"comments", std::move(latest)},
                {"commentsTotal", total},
                {"commentsTruncated", total > 50},
                {"descriptionMedia", description_media(description)}};
}


namespace {

std::string_view trimmed_text(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::string two_digits(std::int64_t value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

}  // namespace

board::Checked<std::pair<double, std::string>> look_moment(const board::ReadBoardCardArgs& args, double duration,
                                                           double frame_rate) {
    const bool usable = std::isfinite(frame_rate) && frame_rate > 0;
    std::int64_t nominal = usable ? static_cast<std::int64_t>(std::llround(frame_rate)) : 1;
    if (nominal < 2) nominal = 1;
    double moment = 0;
    if (args.time_tc) {
        if (!usable) {
            return std::unexpected("this video has no frame rate to read " + *args.time_tc + " on");
        }
        std::string_view text = trimmed_text(*args.time_tc);
        const bool negative = text.starts_with('-');
        if (negative) text.remove_prefix(1);
        auto parsed = types::timecode::parse(text, frame_rate);
        if (!parsed) return std::unexpected(types::timecode::rejection(*args.time_tc, frame_rate));
        const double nominal_frames = std::round(*parsed * static_cast<double>(nominal));
        const auto frames = static_cast<std::int64_t>(
            std::ceil(frame_rate * nominal_frames / static_cast<double>(nominal) - 0.000000001));
        moment = types::Time::from_frames(frames, frame_rate).to_seconds();
        if (negative) moment = -moment;
    } else if (args.seconds) {
        moment = *args.seconds;
    } else {
        moment = duration / 2;
    }
    const double end = std::isfinite(duration) && duration > 0 ? duration : 0;
    if (!(moment > 0)) moment = 0;  // negative, or not a number
    if (moment > end) moment = end;
    if (!usable) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2fs", moment);
        return std::pair{moment, std::string(text)};
    }
    const auto total = static_cast<std::int64_t>(std::floor(std::fabs(moment) * static_cast<double>(nominal) + 0.000001));
    const std::int64_t seconds = total / nominal;
    std::string label = two_digits(seconds / 3600) + ":" + two_digits((seconds / 60) % 60) + ":" +
                        two_digits(seconds % 60) + ":" + two_digits(total % nominal);
    return std::pair{moment, std::move(label)};
}

std::vector<std::string> attachment_ids(const json& reply) {
    std::vector<std::string> ids;
    const auto add = [&](const json& value) {
        if (value.is_string() && std::find(ids.begin(), ids.end(), value.get<std::string>()) == ids.end()) {
            ids.push_back(value.get<std::string>());
        }
    };
    const json& comments = extras_member(reply, "comments");
    if (comments.is_array()) {
        for (const auto& comment : comments) {
            const json& attached = extras_member(comment, "attachmentIds");
            if (!attached.is_array()) continue;
            for (const auto& id : attached) add(id);
        }
    }
    const json& versions = extras_member(reply, "versions");
    if (versions.is_array()) {
        for (const auto& version : versions) add(extras_member(version, "publishedFileId"));
    }
    return ids;
}

runtime::Task<board::Checked<json>> still(const board::BoardEnv& env, std::filesystem::path file, std::string label,
                                          board::ReadBoardCardArgs args) {
    using Fail = std::unexpected<std::string>;
    const auto kind = types::MediaKind::from_path(file.string());
    std::filesystem::path picture = file;
    std::optional<std::string> timecode;
    if (kind == types::MediaKindValue::Video) {
        std::shared_ptr<mlt::MltRuntime> runtime = env.app->managed().get<mlt::MltRuntime>();
        auto thumbnails = env.app->managed().get<mlt_engine::session::MltThumbnailSessionManager>();
        if (!runtime) co_return Fail("native MLT runtime is unavailable");
        auto opening = v2v_mlt::load_v2v_source(runtime, file.string());
        auto source = co_await std::move(opening);
        if (!source) co_return Fail(source.error().to_string());
        auto moment = look_moment(args, source->media_info.duration, source->media_info.fps);
        if (!moment) co_return Fail(std::move(moment.error()));
        auto sessions = env.app->managed().get<state::ProjectSessions>();
        std::shared_ptr<state::ProjectSession> session =
            sessions && env.state ? sessions->session_of(*env.state) : nullptr;
        if (!session) co_return Fail("this look lost its project session");
        auto extracting = v2v::extract_frame_to_temp(session, runtime, thumbnails, file.string(), moment->first);
        auto extracted = co_await std::move(extracting);
        if (!extracted) co_return Fail(extracted.error().to_string());
        picture = *extracted;
        timecode = moment->second;
    } else if (kind != types::MediaKindValue::Image) {
        co_return Fail(label + " is not an image or video");
    }
    auto uploading = server::upload_file_keyed(*env.client, picture);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) co_return Fail(uploaded.error().to_string());
    json frame{{"s3_key", uploaded->s3_key}, {"label", label}, {"provenance", "user_imported"}};
    if (timecode) frame["timecode"] = *timecode;
    co_return frame;
}

// Description media are results of the card's shot in the project's
// creative space: the link names the result, the card is the shot. The file
// is the creative space's cached copy, kept for the next read.
runtime::Task<board::Checked<std::filesystem::path>> description_media_file(const board::BoardEnv& env,
                                                                           std::string project_id,
                                                                           std::string card_id,
                                                                           std::string media_id) {
    auto resolving = creative_space_media::creative_space_media_path_for(env.app, env.client, env.session, project_id,
                                                                         project_id, card_id, media_id);
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    co_return std::filesystem::path(*resolved);
}

runtime::Task<board::Checked<>> look(json& reply, const board::BoardEnv& env, std::string project_id,
                                     std::vector<std::string> ids, board::ReadBoardCardArgs args) {
    using Fail = std::unexpected<std::string>;
    if (ids.empty()) co_return board::Checked<>{};
    if (ids.size() > 3) co_return Fail("lookAt accepts at most 3 ids per read");
    auto project_uuid = utils::Uuid::parse(project_id);
    if (!project_uuid) co_return Fail("invalid active Project id");
    const std::vector<std::string> attached = attachment_ids(reply);
    const json media = extras_member(reply, "descriptionMedia");
    std::optional<std::filesystem::path> folder;
    json looked = json::array();
    json frames = json::array();
    for (const std::string& id : ids) {
        board::Checked<json> made = Fail("not an attachment or description media of this card");
        if (std::find(attached.begin(), attached.end(), id) != attached.end()) {
            if (!folder) {
                auto made_folder = board_feedback_manage::private_download_folder("tavik-agent-board-look");
                if (!made_folder) co_return Fail(std::move(made_folder.error()));
                folder = *made_folder;
            }
            auto downloading = published_file_agent_read::download_published_file_for_agent(
                *env.app, env.session, env.client, *project_uuid, id, *folder);
            auto downloaded = co_await std::move(downloading);
            if (!downloaded) {
                made = Fail(downloaded.error());
            } else {
                auto picturing = still(env, downloaded->path, downloaded->record.display_name, args);
                made = co_await std::move(picturing);
                std::error_code ignored;
                std::filesystem::remove(downloaded->path, ignored);
            }
        } else if (media.is_array()) {
            for (const auto& entry : media) {
                if (extras_member(entry, "id") != json(id)) continue;
                const json& name = extras_member(entry, "name");
                const std::string label = name.is_string() ? name.get<std::string>() : id;
                if (extras_member(entry, "kind") == json("audio")) {
                    made = Fail(label + " is audio; it cannot be seen");
                } else {
                    auto resolving = description_media_file(env, project_id, args.card_id, id);
                    auto file = co_await std::move(resolving);
                    if (!file) {
                        made = Fail(std::move(file.error()));
                    } else {
                        auto picturing = still(env, *file, label, args);
                        made = co_await std::move(picturing);
                    }
                }
                break;
            }
        }
        if (made) {
            looked.push_back(json{{"id", id}, {"name", made->at("label")}, {"timecode", made->value("timecode", json())}});
            frames.push_back(std::move(*made));
        } else {
            looked.push_back(json{{"id", id}, {"error", made.error()}});
        }
    }
    reply["looked"] = std::move(looked);
    if (!frames.empty()) reply["frames"] = std::move(frames);
    co_return board::Checked<>{};
}

runtime::Task<board::Checked<std::string>> queue_listen(const board::BoardEnv& env, std::string project_id,
                                                        std::filesystem::path file, std::string name) {
    using Fail = std::unexpected<std::string>;
    const auto kind = types::MediaKind::from_path(file.string());
    if (kind != types::MediaKindValue::Audio && kind != types::MediaKindValue::Video) {
        co_return Fail(name + " is not audio or video");
    }
    auto contexting = creative_assets::context(env.app, env.session, project_id, env.client);
    auto context = co_await std::move(contexting);
    if (!context) co_return Fail(std::move(context.error()));
    auto hash = describe_content_hash::content_hash(file);
    if (!hash) co_return Fail(hash.error().to_string());
    auto uploading = server::upload_file_keyed(*env.client, file);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) co_return Fail(uploaded.error().to_string());
    auto checking = env.client->account_bearer_is_current(context->account);
    const bool current = co_await std::move(checking);
    if (!current) co_return Fail("Authenticated account changed during media analysis");
    json body{{"project_id", context->server_project_id},
              {"source_url", uploaded->url},
              {"asset_name", name},
              {"content_hash", *hash},
              {"lang", "ko"},
              {"quick", true}};
    auto asking = env.client->team_api_with_account(context->account, "POST", "/v0/media/describe", std::move(body));
    auto answer = co_await std::move(asking);
    if (!answer) co_return Fail(answer.error().to_string());
    const json& task = extras_member(*answer, "task_id");
    if (!task.is_string()) co_return Fail("media analysis returned no task ID");
    co_return task.get<std::string>();
}

runtime::Task<board::Checked<>> listen(json& reply, const board::BoardEnv& env, std::string project_id,
                                       std::string card_id, std::vector<std::string> ids) {
    using Fail = std::unexpected<std::string>;
    if (ids.empty()) co_return board::Checked<>{};
    if (ids.size() > 3) co_return Fail("listenTo accepts at most 3 ids per read");
    auto project_uuid = utils::Uuid::parse(project_id);
    if (!project_uuid) co_return Fail("invalid active Project id");
    const std::vector<std::string> attached = attachment_ids(reply);
    const json media = extras_member(reply, "descriptionMedia");
    std::optional<std::filesystem::path> folder;
    json listening = json::array();
    for (const std::string& id : ids) {
        board::Checked<std::string> queued = Fail("not an attachment or description media of this card");
        std::string name = id;
        if (std::find(attached.begin(), attached.end(), id) != attached.end()) {
            if (!folder) {
                auto made_folder = board_feedback_manage::private_download_folder("tavik-agent-board-listen");
                if (!made_folder) co_return Fail(std::move(made_folder.error()));
                folder = *made_folder;
            }
            auto downloading = published_file_agent_read::download_published_file_for_agent(
                *env.app, env.session, env.client, *project_uuid, id, *folder);
            auto downloaded = co_await std::move(downloading);
            if (!downloaded) {
                queued = Fail(downloaded.error());
            } else {
                name = downloaded->record.display_name;
                auto queueing = queue_listen(env, project_id, downloaded->path, name);
                queued = co_await std::move(queueing);
                std::error_code ignored;
                std::filesystem::remove(downloaded->path, ignored);
            }
        } else if (media.is_array()) {
            for (const auto& entry : media) {
                if (extras_member(entry, "id") != json(id)) continue;
                const json& named = extras_member(entry, "name");
                name = named.is_string() ? named.get<std::string>() : id;
                const json& kind = extras_member(entry, "kind");
                if (kind != json("audio") && kind != json("video")) {
                    queued = Fail(name + " has no sound to analyze");
                } else {
                    auto resolving = description_media_file(env, project_id, card_id, id);
                    auto file = co_await std::move(resolving);
                    if (!file) {
                        queued = Fail(std::move(file.error()));
                    } else {
                        auto queueing = queue_listen(env, project_id, *file, name);
                        queued = co_await std::move(queueing);
                    }
                }
                break;
            }
        }
        if (queued) {
            listening.push_back(json{{"id", id},
                                     {"name", name},
                                     {"taskId", *queued},
                                     {"status", "submitted"},
                                     {"nextTool", "read_visual_analysis"}});
        } else {
            listening.push_back(json{{"id", id}, {"error", queued.error()}});
        }
    }
    reply["listening"] = std::move(listening);
    co_return board::Checked<>{};
}

}  // namespace tavik::commands::agent_tools::board_media
