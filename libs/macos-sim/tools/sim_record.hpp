#pragma once
// How the stand-in's simple tools (open, sw_vers) tell the running stand-in
// that they ran. Best effort: without a listening stand-in they still do
// their work and say so on standard error.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim_wire.hpp"

namespace sim::tools {

inline void record_run(const std::string& tool, const std::vector<std::string>& args) {
    const std::string path = sim::wire::socket_path();
    sim::wire::Client client;
    std::string problem;
    if (auto refused = client.connect(path)) {
        problem = *refused;
    } else {
        const nlohmann::json request{{"cmd", "tool-run"}, {"tool", tool}, {"args", args}};
        const auto reply = client.request(request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), problem);
        if (reply) {
            const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
            if (parsed.is_object() && parsed.value("ok", false)) return;
            problem = "the stand-in refused the record: " + *reply;
        }
    }
    sim::wire::write_all(2, "korvel-sim-" + tool + ": run not recorded: " + problem + "\n");
}

}  // namespace sim::tools
