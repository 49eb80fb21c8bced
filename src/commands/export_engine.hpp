#pragma once
// The render queue's engine: each queued item's plan is prepared by the MLT
// export side (settings, snapshot, baked graphics, stabiliser analyses) and
// rendered by it, reading and writing the queue only through the queue's own
// functions.

namespace tavik::commands::export_engine {

// Installs the MLT export into the queue worker; called once at start-up.
void install();

}  // namespace tavik::commands::export_engine
