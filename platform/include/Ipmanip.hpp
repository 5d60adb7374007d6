#pragma once

#include <string>

namespace Korvex {

class Ipmanip {
public:
    // True for an IPv6 literal without brackets, optionally with a "%zone".
    static bool is_ipv6(const std::string& host);
    // Whether TLS host-name verification is required for the host. Always
    // true: names are verified unless a caller explicitly asks for insecure.
    static bool is_need_verify_host(const std::string& host);
};

}  // namespace Korvex
