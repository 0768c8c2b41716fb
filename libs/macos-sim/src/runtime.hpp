#pragma once
// What every platform call of the stand-in does on entry: charge its cost to
// the simulated clock and note itself in the call record.

#include <chrono>
#include <string>

namespace sim {

void enter(const char* function);
void enter(const char* function, std::string detail);
bool recording_calls();
// A fault injected by the control API: the named call answers null or 0.
bool null_result(const char* function);

// Advances the simulated clock (wakes every waiter).
void advance_clock(std::chrono::nanoseconds duration);

}  // namespace sim

namespace sim {
// Clears costs, records, hidden symbols and lookup counts.
void reset_runtime();
}  // namespace sim
