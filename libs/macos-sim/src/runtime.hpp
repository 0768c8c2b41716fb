#pragma once
// What every platform call of the stand-in does on entry: charge its cost to
// the simulated clock and note itself in the call record.

#include <chrono>
#include <string>
#include <vector>

#include "macos_sim/control.hpp"

namespace sim {

void enter(const char* function);
void enter(const char* function, std::string detail);
bool recording_calls();
// A fault injected by the control API: the named call answers null or 0.
bool null_result(const char* function);
// Called before the first such fault is set; until then `null_result` answers
// without the world lock (an element scan asks for every id it tries).
void expect_null_results();

// The latest `limit` calls of the record, of `function` when given, oldest
// first, and how many in the record match. Copies only those it returns.
struct RecentCalls {
    std::vector<Call> calls;
    size_t matching = 0;
};
RecentCalls recent_calls(const std::string* function, size_t limit);

// How many calls the threads' records hold now, trimmed or not (for tests:
// the record keeps to its limit without queries).
size_t call_record_entries_held();

// Advances the simulated clock (wakes the waiters it brings to their deadline).
void advance_clock(std::chrono::nanoseconds duration);

}  // namespace sim

namespace sim {
// Clears costs, records, hidden symbols and lookup counts.
void reset_runtime();
}  // namespace sim
