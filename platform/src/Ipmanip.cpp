/*
 * Recognises IPv6 address literals and demands verification for every host.
 */
#include "Ipmanip.hpp"

#include <arpa/inet.h>

namespace Korvex {

bool Ipmanip::is_ipv6(const std::string& host)
{
    // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1".
    std::string address = host.substr(0, host.find('%'));
    in6_addr parsed{};
    return !address.empty() && inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool Ipmanip::is_need_verify_host(const std::string& /*host*/)
{
    return true;
}

}  // namespace Korvex
