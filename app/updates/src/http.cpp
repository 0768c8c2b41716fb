/*
 * Performs HTTP GET requests through libcurl, with limits on time, redirects and body size. Header
 * lines feed a HeadReader; before the first piece of body, the finished head is shown to the
 * caller's check, which may stop the transfer, and after that the pieces go to the caller's sink.
 * http_get streams this way, and http_fetch builds on it to collect a whole response in memory. An
 * HTTP error status is not a failure at this level, so callers must look at the status themselves.
 */
#include "updates/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "text.hpp"

namespace updates {
namespace {

void init_curl_once() {
    static std::once_flag once;
    // Global initialisation must come before other curl calls, and threads may arrive here
    // together; call_once lets one do it while the rest wait.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view canonical_reason(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // Empty for a code not listed, which lets status_text fall back to the server's own words.
        default: return {};
    }
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Header lines arrive with their line ending, so CR and LF are removed at this end as well.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Only s is lowered, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The state of one transfer, reached from curl's callbacks.
struct Transfer {
    // The pointers borrow from http_get's own variables and arguments, and so hold only while that
    // call runs.
    CURL* curl = nullptr;
    const HttpRequest* request = nullptr;
    const HeadCheck* on_head = nullptr;
    const BodySink* on_piece = nullptr;
    HeadReader reader;
    HttpHead head;
    // Set before the check runs, so the check is called once even if it throws; later calls just
    // repeat the verdict.
    bool head_delivered = false;
    // Never grows past max_body_bytes, which keeps the subtraction in on_body from wrapping below
    // zero.
    uint64_t received = 0;
    MaybeError error;  // our own reason to stop

    std::string too_large() const {
        return "the response is larger than the limit of " + std::to_string(request->max_body_bytes) + " bytes";
    }

    // Runs the head check once; false stops the transfer.
    bool deliver_head() {
        if (head_delivered) return !error;
        head_delivered = true;
        head = reader.head();
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        // The number comes from curl; HeadReader takes only the reason and the length from the
        // header lines.
        head.status = code;
        // Exceptions are turned into error text here because they must not travel through curl's C
        // code.
        try {
            if (*on_head) error = (*on_head)(head);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "the request was stopped";
        }
        // An announced length over the limit ends the transfer before any of the body is passed
        // on. A body without an announced length is caught by the count in on_body.
        if (!error && head.content_length && *head.content_length > request->max_body_bytes) error = too_large();
        return !error;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    static_cast<Transfer*>(user)->reader.line(std::string_view(data, n));
    // Anything other than n would make curl abort, so header lines by themselves never stop a
    // transfer.
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Returning less than n makes curl give up with a write error; the real reason waits in error
    // for http_get.
    if (!t->deliver_head()) return 0;
    // Compared with the room left, before the piece is delivered: with a limit of 100 and 90
    // received, a piece of 10 passes and one of 11 stops the transfer.
    if (n > t->request->max_body_bytes - t->received) {
        t->error = t->too_large();
        return 0;
    }
    t->received += n;
    try {
        (*t->on_piece)(std::string_view(data, n));
    } catch (const std::exception& e) {
        t->error = e.what();
        return 0;
    } catch (...) {
        t->error = "the download was stopped";
        return 0;
    }
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Negative times become 0, which curl takes as no limit for the whole transfer and as its own
// default for connecting.
long as_long(std::chrono::milliseconds ms) { return static_cast<long>(std::max<int64_t>(0, ms.count())); }

}  // namespace

void HeadReader::line(std::string_view line) {
    if (line.substr(0, 5) == "HTTP/") {
        // A status line starts a new head. After a redirect or an interim response, the length and
        // reason of the earlier head must not carry over to the final one.
        head_ = HttpHead{};
        length_seen_ = false;
        const size_t sp1 = line.find(' ');
        // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". Without
        // a second space it stays empty, and the text is cut at 128 bytes.
        const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 != std::string_view::npos) head_.reason = std::string(trim_ascii(line.substr(sp2 + 1)).substr(0, 128));
    } else if (starts_with_ignoring_case(line, "content-length:")) {
        // 15 is the length of "content-length:". Lengths 10 and 10 keep 10; 10 and 12 leave none,
        // and a further 10 does not bring it back before the next status line.
        const auto value = detail::parse_decimal(trim_ascii(line.substr(15)));
        // Two differing lengths, or one that is not a plain number, announce nothing.
        if (!length_seen_) head_.content_length = value;
        else if (head_.content_length != value) head_.content_length.reset();
        length_seen_ = true;
    }
}

// The standard reason wins over the server's, so a 404 reads "404 Not Found" whatever the server
// wrote. With neither, the number stands alone.
std::string status_text(long status, std::string_view server_reason) {
    std::string_view reason = canonical_reason(status);
    if (reason.empty()) reason = server_reason;
    std::string out = std::to_string(status);
    if (!reason.empty()) out += " " + std::string(reason);
    return out;
}

// Returns nothing when the address is usable, otherwise the reason it is not. It only parses the
// text and makes no connection.
MaybeError check_http_url(std::string_view url) {
    init_curl_once();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u) return "out of memory";
    const std::string text(url);
    // With no flags set, curl does not guess a missing scheme, so an address without one is
    // refused here.
    if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return std::string(curl_url_strerror(rc));
    char* scheme = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return "no scheme";
    // Copied because the string belongs to curl and is freed on the next line.
    const std::string s = scheme;
    curl_free(scheme);
    if (s != "http" && s != "https") return "scheme \"" + s + "\" is not http or https";
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return "no host";
    curl_free(host);
    return std::nullopt;
}

// Calls on_head once, before any on_piece, and returns nothing on success. Both callbacks run on
// the calling thread, which is blocked until the transfer ends.
MaybeError http_get(const HttpRequest& request, const HeadCheck& on_head, const BodySink& on_piece) {
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return "could not create an HTTP request";
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& h : request.headers) {
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        // A failed append leaves the existing list untouched, and headers still owns and frees it.
        if (next == nullptr) return "out of memory";
        (void)headers.release();
        // For a list that is not empty, next is the same head pointer. Without the release above,
        // reset would free the list it is about to own.
        headers.reset(next);
    }
    Transfer t;
    t.curl = curl.get();
    t.request = &request;
    t.on_head = &on_head;
    t.on_piece = &on_piece;
    // Zeroed so that an empty buffer means curl added no detail.
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, as_long(request.connect_timeout));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, as_long(request.total_timeout));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A transfer that stays below 1 byte per second for this long is aborted, even when the total
    // timeout has time left. curl takes the value in seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    // curl keeps only the pointer, so the list must live until the transfer is over.
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    // Tested before rc, because a stop from our callbacks appears there only as a general write
    // error.
    if (t.error) return t.error;
    if (rc != CURLE_OK) {
        std::string text = curl_easy_strerror(rc);
        // The buffer often names the host or the cause; it is added unless it merely repeats the
        // general text.
        if (errbuf[0] != '\0' && text != errbuf) text += std::string(": ") + errbuf;
        return text;
    }
    // An empty body reaches no write callback; the head is still decided.
    if (!t.deliver_head()) return t.error;
    return std::nullopt;
}

// The body can't outgrow max_body_bytes, because on_body stops the transfer first. On failure the
// part already received is dropped and only the error is returned.
Outcome<HttpResponse> http_fetch(const HttpRequest& request) {
    HttpResponse response;
    const auto error = http_get(
        request,
        [&](const HttpHead& head) -> MaybeError {
            response.head = head;
            return std::nullopt;
        },
        [&](std::string_view piece) { response.body.append(piece); });
    if (error) return Outcome<HttpResponse>::failure(*error);
    return Outcome<HttpResponse>::success(std::move(response));
}

}  // namespace updates
