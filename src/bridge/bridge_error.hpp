#pragma once
// The error of every conversion between the project model and the timeline
// language. Each kind holds one text; the display form is what the IPC
// commands put after their own prefix.

#include <expected>
#include <string>

#include "base/error.hpp"

namespace tavik::bridge {

class BridgeError {
public:
    enum class Kind {
        MissingField,
        InvalidUuid,
        UnknownAsset,
        IdentifierCollision,
        AmbiguousSequence,
        Io,
        Parse,
        UnsupportedVideoEffect,
    };

    BridgeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static BridgeError missing_field(std::string t) { return {Kind::MissingField, std::move(t)}; }
    static BridgeError invalid_uuid(std::string t) { return {Kind::InvalidUuid, std::move(t)}; }
    static BridgeError unknown_asset(std::string t) { return {Kind::UnknownAsset, std::move(t)}; }
    static BridgeError identifier_collision(std::string t) {
        return {Kind::IdentifierCollision, std::move(t)};
    }
    static BridgeError ambiguous_sequence(std::string t) {
        return {Kind::AmbiguousSequence, std::move(t)};
    }
    static BridgeError io(std::string t) { return {Kind::Io, std::move(t)}; }
    static BridgeError parse(std::string t) { return {Kind::Parse, std::move(t)}; }
    static BridgeError unsupported_video_effect(std::string t) {
        return {Kind::UnsupportedVideoEffect, std::move(t)};
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "Missing required field: {}", "Invalid UUID: {}", …
    std::string display() const;

    // What an IPC command answers: ProjectCorrupted "Bridge conversion error: {}".
    TavikError to_tavik_error() const;

    bool operator==(const BridgeError&) const = default;

private:
    Kind kind_;
    std::string text_;
};

template <class T>
using BridgeResult = std::expected<T, BridgeError>;

}  // namespace tavik::bridge
