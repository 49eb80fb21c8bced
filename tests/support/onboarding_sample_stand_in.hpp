#pragma once
// The onboarding sample as the product server offers it: GET
// /v0/onboarding/sample on the product-server stand-in answers the
// manifest (404 while nothing is offered; 401 without a known bearer), and a
// second loopback server stands in for the file host the manifest points
// at. The file host takes no credentials, holds each answer back for a
// while, and remembers how many downloads ran at once and in which order
// they started and ended.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_http_server.hpp"
#include "support/product_server_stand_in.hpp"

namespace tavik::test {

struct StandInSampleFile {
    std::string path;                    // the manifest's `path`
    std::string bytes;                   // what the file host serves
    std::optional<std::string> blake3;   // the manifest's digest; the bytes' own when absent
};

class OnboardingSampleStandIn {
public:
    explicit OnboardingSampleStandIn(ProductServerStandIn& server);
    ~OnboardingSampleStandIn();
    OnboardingSampleStandIn(const OnboardingSampleStandIn&) = delete;
    OnboardingSampleStandIn& operator=(const OnboardingSampleStandIn&) = delete;

    // Offers a sample of these files, in this order.
    void offer(std::vector<StandInSampleFile> files);
    // Offers exactly this manifest text.
    void offer_manifest(std::string json);
    // Back to offering nothing (404).
    void withdraw();

    // How long each download is held back before its body goes out.
    void set_delay(std::chrono::milliseconds delay);

    // The manifest entry of `file` as offered.
    static std::string digest_of(const StandInSampleFile& file);

    std::size_t downloads() const;
    std::size_t most_at_once() const;
    // "start <index>" and "end <index>" in the order they happened, the
    // index being the file's place in the offer.
    std::vector<std::string> timeline() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavik::test
