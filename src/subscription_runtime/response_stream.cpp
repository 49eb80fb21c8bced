#include "subscription_runtime/response_stream.hpp"

#include <algorithm>
#include <cstring>

#include "subscription_runtime/strict_json.hpp"
#include "utils/font_util.hpp"

namespace tavik::subscription_runtime {

namespace {

using Json = nlohmann::json;

std::unexpected<StreamError> fail(StreamError error) { return std::unexpected(error); }

// The text after a field name and its colon, less one leading space.
std::string_view field_value(std::string_view line, std::size_t name_and_colon) {
    std::string_view rest = line.substr(name_and_colon);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

const std::string* string_at(const Json& document, const char* pointer) {
    const Json::json_pointer where(pointer);
    if (!document.contains(where)) return nullptr;
    const Json& value = document.at(where);
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::string_view stream_error_message(StreamError error) {
    switch (error) {
    case StreamError::InvalidStream: return "The provider returned an invalid response stream.";
    case StreamError::EventTooLarge: return "The provider response exceeded the event size limit.";
    case StreamError::EndedEarly: return "The response ended before completion. It was not retried.";
    case StreamError::Unfinished: return "The provider could not finish this response.";
    case StreamError::PlanLimitReached: return "This ChatGPT plan has reached its usage limit.";
    case StreamError::PlanSharingUnavailable: return "ChatGPT plan sharing is unavailable for this account.";
    case StreamError::ResponseRejected: return "The provider rejected this response.";
    }
    return "The provider returned an invalid response stream.";
}

StreamError provider_error(const std::optional<std::string>& code) {
    if (code == "subscription_sharing_usage_limit_exceeded") return StreamError::PlanLimitReached;
    if (code == "subscription_sharing_usage_unavailable") return StreamError::PlanSharingUnavailable;
    return StreamError::ResponseRejected;
}

std::expected<std::vector<StreamEvent>, StreamError> ResponseStream::feed(std::string_view chunk) {
    if (failure_) return fail(*failure_);
    // Documents are applied only once the whole chunk has been read, so a
    // chunk that fails part-way changes nothing.
    std::vector<Json> decoded;
    auto walk = [&]() -> std::expected<void, StreamError> {
        std::size_t i = 0;
        while (i < chunk.size()) {
            const char byte = chunk[i];
            if (byte == '\n' && after_cr_) {
                after_cr_ = false;
                ++i;
                continue;
            }
            after_cr_ = false;
            if (byte == '\r' || byte == '\n') {
                if (event_bytes_ >= kMaxEventBytes) return fail(StreamError::EventTooLarge);
                ++event_bytes_;
                after_cr_ = byte == '\r';
                ++i;
                if (auto ended = end_line(decoded); !ended) return ended;
                continue;
            }
            // A run of ordinary bytes is counted and kept in one step; the
            // run fails where its byte past the limit would be.
            std::size_t end = i;
            while (end < chunk.size() && chunk[end] != '\r' && chunk[end] != '\n') ++end;
            const std::uint64_t run = end - i;
            if (event_bytes_ + run > kMaxEventBytes) return fail(StreamError::EventTooLarge);
            event_bytes_ += run;
            line_.append(chunk.substr(i, run));
            i = end;
        }
        return {};
    };
    if (auto walked = walk(); !walked) {
        failure_ = walked.error();
        return fail(*failure_);
    }
    std::vector<StreamEvent> events;
    for (const Json& document : decoded) {
        if (auto applied = apply(document, events); !applied) {
            failure_ = applied.error();
            return fail(*failure_);
        }
    }
    return events;
}

std::expected<void, StreamError> ResponseStream::end_line(std::vector<Json>& decoded) {
    if (line_.empty()) return end_event(decoded);
    std::string line = std::move(line_);
    line_.clear();
    if (!fonts::is_valid_utf8(line)) return fail(StreamError::InvalidStream);
    const std::string_view text = line;
    if (text.starts_with("data:")) {
        if (!data_.empty()) data_.push_back('\n');
        data_.append(field_value(text, 5));
    } else if (text.starts_with("event:")) {
        event_ = std::string(field_value(text, 6));
    }
    return {};
}

std::expected<void, StreamError> ResponseStream::end_event(std::vector<Json>& decoded) {
    event_bytes_ = 0;
    std::string data = std::move(data_);
    data_.clear();
    std::optional<std::string> name = std::move(event_);
    event_.reset();
    if (data.empty() || trimmed(data) == "[DONE]") return {};
    Json document = Json::parse(data, nullptr, false);
    if (document.is_discarded()) return fail(StreamError::InvalidStream);
    if (name) {
        const std::string* type = document.is_object() ? string_member(document, "type") : nullptr;
        if (type == nullptr || *type != *name) return fail(StreamError::InvalidStream);
    }
    decoded.push_back(std::move(document));
    return {};
}

std::expected<void, StreamError> ResponseStream::apply(const Json& document, std::vector<StreamEvent>& events) {
    const std::string* type = document.is_object() ? string_member(document, "type") : nullptr;
    // After the completion only "[DONE]" and empty events may follow, and
    // those never get this far.
    if (type == nullptr || completed_) return fail(StreamError::InvalidStream);
    if (*type == "error") {
        const std::string* code = string_member(document, "code");
        return fail(provider_error(code ? std::optional<std::string>(*code) : std::nullopt));
    }
    if (*type == "response.failed") {
        const std::string* code = string_at(document, "/response/error/code");
        return fail(provider_error(code ? std::optional<std::string>(*code) : std::nullopt));
    }
    if (*type == "response.created") {
        const std::string* id = string_at(document, "/response/id");
        if (id == nullptr || id->empty() || (response_id_ && *response_id_ != *id)) {
            return fail(StreamError::InvalidStream);
        }
        response_id_ = *id;
        return {};
    }
    if (*type == "response.completed") return complete(document);
    if (*type == "response.incomplete") return fail(StreamError::Unfinished);
    if (*type == "response.output_item.done") return store_item(document);
    if (*type == "response.output_text.delta") {
        const std::string* delta = string_member(document, "delta");
        if (delta == nullptr) return fail(StreamError::InvalidStream);
        events.emplace_back(TextDelta{*delta});
    }
    return {};
}

std::expected<void, StreamError> ResponseStream::store_item(const Json& document) {
    auto index_member = document.find("output_index");
    if (index_member == document.end()) return fail(StreamError::InvalidStream);
    std::uint64_t index = 0;
    if (index_member->is_number_unsigned()) {
        index = index_member->get<std::uint64_t>();
    } else if (index_member->is_number_integer() && index_member->get<std::int64_t>() >= 0) {
        index = static_cast<std::uint64_t>(index_member->get<std::int64_t>());
    } else {
        return fail(StreamError::InvalidStream);
    }
    if (index > kMaxOutputIndex || items_.size() > kMaxOutputIndex) return fail(StreamError::EventTooLarge);
    auto item = document.find("item");
    if (item == document.end() || !item->is_object() || string_member(*item, "type") == nullptr) {
        return fail(StreamError::InvalidStream);
    }
    if (auto status = item->find("status"); status != item->end() && status->is_string() && *status != "completed") {
        return fail(StreamError::Unfinished);
    }
    if (items_.contains(index)) return fail(StreamError::InvalidStream);
    const std::uint64_t size = item->dump().size();
    if (size > kMaxItemBytes - item_bytes_) return fail(StreamError::EventTooLarge);
    item_bytes_ += size;
    items_.emplace(index, *item);
    return {};
}

std::expected<void, StreamError> ResponseStream::complete(const Json& document) {
    auto response = document.find("response");
    if (response == document.end() || !response->is_object()) return fail(StreamError::InvalidStream);
    const std::string* status = string_member(*response, "status");
    const std::string* id = string_member(*response, "id");
    auto output = response->find("output");
    if (status == nullptr || *status != "completed" || id == nullptr || id->empty() ||
        (response_id_ && *response_id_ != *id) || output == response->end() || !output->is_array()) {
        return fail(StreamError::InvalidStream);
    }
    CompletedResponse done;
    done.id = *id;
    if (!output->empty() || items_.empty()) {
        done.output.assign(output->begin(), output->end());
    } else {
        // The items streamed before an empty output, which must be 0, 1, 2 …
        std::uint64_t expected = 0;
        for (auto& [index, item] : items_) {
            if (index != expected++) return fail(StreamError::InvalidStream);
            done.output.push_back(std::move(item));
        }
        items_.clear();
    }
    if (const std::string* model = string_member(*response, "model")) done.model = *model;
    if (auto usage = response->find("usage"); usage != response->end() && !usage->is_null()) done.usage = *usage;
    completed_ = std::move(done);
    return {};
}

std::expected<CompletedResponse, StreamError> ResponseStream::finish() && {
    if (failure_) return fail(*failure_);
    if (!line_.empty() || !data_.empty() || !completed_) return fail(StreamError::EndedEarly);
    return std::move(*completed_);
}

}  // namespace tavik::subscription_runtime
