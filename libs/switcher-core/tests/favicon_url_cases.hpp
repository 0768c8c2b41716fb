#pragma once

// Favicon addresses with their expected class; shared by the classification
// table and the cross-check against the HTTP client's URL parser.

#include <string>
#include <vector>

#include "switcher_core/favicon.hpp"

namespace switcher_core::favicon::testing {

struct FaviconCase {
    std::string url;
    FaviconUrlClass expected;
};

inline std::vector<FaviconCase> favicon_url_cases() {
    using C = FaviconUrlClass;
    std::vector<FaviconCase> cases = {
        // Public names and addresses.
        {"https://www.example.com/favicon.ico", C::Fetch},
        {"https://example.com:8443/favicon.ico", C::Fetch},
        {"HTTPS://Example.COM/Icon.PNG", C::Fetch},
        {"hTtP://example.com", C::Fetch},
        {"  https://example.com/a.png \t\n", C::Fetch},
        {"\xE3\x80\x80https://example.com/a.png\xC2\xA0", C::Fetch},  // ideographic space, no-break space
        {"https://example.com.:443/", C::Fetch},
        {"https://example.com:/x", C::Fetch},
        {"https://example.com?next=user@127.0.0.1", C::Fetch},
        {"https://example.com#@127.0.0.1", C::Fetch},
        {"https://xn--bcher-kva.example/favicon.ico", C::Fetch},
        {"https://cdn_1.example.com/f.ico", C::Fetch},
        {"https://127.0.0.1.example.com/", C::Fetch},  // a name; what it resolves to is the resolver's
        {"https://0x7f.example.com/", C::Fetch},
        {"https://8.8.8.8/favicon.ico", C::Fetch},
        {"https://100.128.0.1/", C::Fetch},
        {"https://100.63.255.255/", C::Fetch},
        {"https://172.15.255.255/", C::Fetch},
        {"https://172.32.0.1/", C::Fetch},
        {"https://169.253.255.255/", C::Fetch},
        {"https://1.0.0.0/", C::Fetch},
        {"https://255.255.255.254/", C::Fetch},
        {"https://abc.xyz/", C::Fetch},

        // User information and IPv6 literals.
        {"https://user@example.com/favicon.ico", C::Skip},
        {"https://user:pass@example.com/", C::Skip},
        {"https://example.com:80@127.0.0.1/", C::Skip},
        {"https://example.com\\@127.0.0.1/", C::Skip},
        {"http://[::1]/", C::Skip},
        {"http://[::1]:8080/favicon.ico", C::Skip},
        {"http://[0:0:0:0:0:0:0:1]/", C::Skip},
        {"http://[::]/", C::Skip},
        {"http://[::ffff:127.0.0.1]/", C::Skip},
        {"http://[::ffff:7f00:1]/", C::Skip},
        {"http://[::ffff:192.168.1.1]/", C::Skip},
        {"http://[::127.0.0.1]/", C::Skip},
        {"http://[fe80::1]/", C::Skip},
        {"http://[fe80::1%25en0]/", C::Skip},
        {"http://[FEBF::1]/", C::Skip},
        {"http://[fc00::1]/", C::Skip},
        {"http://[fd12:3456:789a::1]/", C::Skip},
        {"http://[2001:4860:4860::8888]/", C::Skip},

        // Local names.
        {"http://localhost/favicon.ico", C::Skip},
        {"http://localhost:8080/", C::Skip},
        {"http://LocalHost./", C::Skip},
        {"http://app.localhost/", C::Skip},
        {"http://printer.local./favicon.ico", C::Skip},
        {"http://printer.local/", C::Skip},
        {"http://metadata.google.internal/", C::Skip},
        {"http://router.lan/", C::Skip},

        // Private, loopback and special dotted-decimal addresses.
        {"http://127.0.0.1/", C::Skip},
        {"http://127.0.0.1:47850/report", C::Skip},
        {"http://127.255.255.254/", C::Skip},
        {"http://10.0.0.1/", C::Skip},
        {"http://10.255.255.255/", C::Skip},
        {"http://100.64.0.1/", C::Skip},
        {"http://100.100.0.1/", C::Skip},
        {"http://100.127.255.255/", C::Skip},
        {"http://169.254.169.254/latest/meta-data/", C::Skip},
        {"http://172.16.0.1/", C::Skip},
        {"http://172.31.255.255/", C::Skip},
        {"http://192.168.1.1/", C::Skip},
        {"http://192.168.1.1.:80/", C::Skip},
        {"http://0.0.0.0/", C::Skip},
        {"http://0.1.2.3/", C::Skip},
        {"http://255.255.255.255/", C::Skip},

        // Other spellings of addresses: hexadecimal, octal, fewer parts, one number.
        {"http://2130706433/", C::Skip},
        {"http://0x7f000001/", C::Skip},
        {"http://0X7F000001/", C::Skip},
        {"http://017700000001/", C::Skip},
        {"http://0x7f.1/", C::Skip},
        {"http://127.1/", C::Skip},
        {"http://127.0.1/", C::Skip},
        {"http://0177.0.0.1/", C::Skip},
        {"http://0x7f.0.0.1/", C::Skip},
        {"http://0x7f.0x0.0x0.0x1/", C::Skip},
        {"http://000000000000000000000000177.1/", C::Skip},
        {"http://0xa9fea9fe/", C::Skip},
        {"http://0xA9.0xFE.0xA9.0xFE/", C::Skip},
        {"http://0xa9.254.43518/", C::Skip},
        {"http://0xc0a80101/", C::Skip},
        {"http://0xc0.0xa8.0x101/", C::Skip},
        {"http://0xac.0x10.1/", C::Skip},
        {"http://0xa.1/", C::Skip},
        {"http://012.0.0.1/", C::Skip},
        {"http://0/", C::Skip},
        {"http://0x0/", C::Skip},
        {"http://4294967295/", C::Skip},
        {"http://0xffffffff/", C::Skip},
        {"http://127.0.0.1./", C::Skip},
        {"http://127.1.../", C::Skip},
        {"http://0x7f.1./", C::Skip},
        {"http://%31%32%37.0.0.1/", C::Skip},
        {"http://127.0.0.%31/", C::Skip},
        {"http://134744072/", C::Skip},         // 8.8.8.8 as one number
        {"http://8.8.8.010/", C::Skip},         // leading zero
        {"http://0x8.0x8.0x8.0xa/", C::Skip},   // public, but not the canonical spelling
        {"http://0x/", C::Skip},
        {"http://0x.0xa/", C::Skip},
        {"http://08.1/", C::Skip},
        {"http://1.2.3.4.5/", C::Skip},
        {"http://256.1.1.1/", C::Skip},
        {"http://4294967296/", C::Skip},
        {"http://18446744075840258049/", C::Skip},  // 2^64 + 127.0.0.1
        {"http://0x10000007f000001/", C::Skip},
        {"http://example.0x1/", C::Skip},
        {"http://example.123/", C::Skip},
        {"http://x/", C::Skip},
        {"http://1x1/", C::Skip},

        // Characters the client would decode, convert or refuse.
        {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x90"
         "\xE3\x80\x82\xEF\xBC\x91/",
         C::Skip},  // full-width 127.0.0.1 with ideographic full stops
        {"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F"
         "\xEF\xBD\x93\xEF\xBD\x94/",
         C::Skip},  // full-width localhost
        {"http://b\xC3\xBC" "cher.example/", C::Skip},
        {"http://exa mple.com/", C::Skip},
        {"http://exa\tmple.com/", C::Skip},
        {"http://example.com\x7F/", C::Skip},
        {"http://exa\xC2\x85mple.com/", C::Skip},
        {"http://exa\xC2\xA0mple.com/", C::Skip},
        {"http://127.0.0.1\\.example.com/", C::Skip},
        {"http://example.com:abc/", C::Skip},
        {"http://127.0.0.1:80:80/", C::Skip},
        {"http://example.com:99999999999999999999/", C::Skip},  // the client's parser refuses the port

        // Schemes and shapes.
        {"ftp://example.com/favicon.ico", C::Skip},
        {"file:///etc/passwd", C::Skip},
        {"javascript:alert(1)", C::Skip},
        {"chrome://favicon/https://example.com", C::Skip},
        {"//example.com/favicon.ico", C::Skip},
        {"example.com/favicon.ico", C::Skip},
        {"http:/example.com/", C::Skip},
        {"http:///127.0.0.1/", C::Skip},
        {"https:example.com", C::Skip},
        {"http://", C::Skip},
        {"http://:80/", C::Skip},
        {"http://.../", C::Skip},
        {"", C::Skip},
        {" \t ", C::Skip},

        // Data URLs.
        {"data:image/png;base64,iVBORw0KGgo=", C::Inline},
        {"DATA:IMAGE/PNG;BASE64,iVBORw0KGgo=", C::Inline},
        {"Data:Image/X-Icon;Base64,AAABAA==", C::Inline},
        {"data:image/svg+xml;base64,PHN2Zz4=", C::Inline},
        {"data:image/png;charset=utf-8;base64,AAAA", C::Inline},
        {"  data:image/png;base64,AAAA  ", C::Inline},
        {"data:image/png;base64,", C::Inline},
        {"data:text/html;base64,PHN2Zz4=", C::Skip},
        {"data:;base64,AAAA", C::Skip},
        {"data:image/png,AAAA", C::Skip},
        {"data:image/png;base64", C::Skip},
        {"data:image/png;x=a,b;base64,AAAA", C::Skip},
        {"data:image/svg+xml,<svg></svg>", C::Skip},
    };

    // Length limits: counted in bytes from the comma for data URLs, in bytes
    // of the whole address otherwise.
    const std::string data_head = "data:image/png;base64";
    cases.push_back({data_head + "," + std::string(max_inline_favicon_bytes - 1, 'A'), C::Inline});
    cases.push_back({data_head + "," + std::string(max_inline_favicon_bytes, 'A'), C::Skip});
    cases.push_back({"DATA:IMAGE/PNG;BASE64," + std::string(max_inline_favicon_bytes - 1, 'A'), C::Inline});
    const std::string http_head = "https://example.com/";
    cases.push_back({http_head + std::string(max_favicon_url_bytes - http_head.size(), 'a'), C::Fetch});
    cases.push_back({http_head + std::string(max_favicon_url_bytes - http_head.size() + 1, 'a'), C::Skip});
    cases.push_back({"  " + http_head + std::string(max_favicon_url_bytes - http_head.size(), 'a') + "  ", C::Fetch});
    return cases;
}

}  // namespace switcher_core::favicon::testing
