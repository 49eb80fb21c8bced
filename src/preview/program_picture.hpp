#pragma once
// The timeline time of the picture last presented on the program monitor,
// process-wide, and the "program-picture" event that tells the page. Paint
// threads record; command threads publish, and several records between two
// publications give one event with the newest time.

#include <optional>

namespace tavik::platform {
class AppHandle;
}

namespace tavik::preview::program_picture {

// Non-finite times are ignored.
void record(double time_secs);
// None until a picture was recorded.
std::optional<double> read();
// Emits {"timeSecs"} to every window when something new was recorded.
void publish(platform::AppHandle& app);

}  // namespace tavik::preview::program_picture
