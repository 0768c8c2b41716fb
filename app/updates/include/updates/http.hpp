#pragma once
// The updater's HTTP client: GET over http or https only (redirects included),
// the status decided before any piece of the body is handed on, and a size cap.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/outcome.hpp"

namespace updates {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string user_agent;
    std::chrono::milliseconds total_timeout{0};  // 0: no limit on the whole request
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::seconds stall_timeout{60};  // gives up when nothing arrives for this long
    uint64_t max_body_bytes = 1 << 20;
    long max_redirects = 10;
};

// The final response's status line and announced length.
struct HttpHead {
    long status = 0;
    std::string reason;                     // the server's reason phrase, may be empty
    std::optional<uint64_t> content_length;  // only a Content-Length of decimal digits
};

// Reads the head of a response line by line as it arrives. A transfer can see
// several responses (redirects, interim answers); each status line starts anew.
class HeadReader {
public:
    void line(std::string_view line);
    const HttpHead& head() const { return head_; }

private:
    HttpHead head_;
    bool length_seen_ = false;  // a Content-Length header in this response
};

// Decides on the head before the body: an error text ends the request with it.
using HeadCheck = std::function<MaybeError(const HttpHead&)>;
using BodySink = std::function<void(std::string_view piece)>;

// Runs the request. The head check runs once, before the first piece (or at the
// end when the body is empty); pieces follow in the order received. A body over
// the cap, announced or received, fails. The error text is the client's.
MaybeError http_get(const HttpRequest& request, const HeadCheck& on_head, const BodySink& on_piece);

struct HttpResponse {
    HttpHead head;
    std::string body;
};

// The whole response, any status; the body within the cap.
Outcome<HttpResponse> http_fetch(const HttpRequest& request);

// The status code and its reason phrase: "404 Not Found". Unknown codes take the
// server's phrase.
std::string status_text(long status, std::string_view server_reason);

// Whether a text is an absolute http or https address with a host; the error
// text says why not.
MaybeError check_http_url(std::string_view url);

}  // namespace updates
