// Whom a request came from, for the access log: the peer of the
// connection, or, when that peer is a proxy the operator named, the address
// it forwarded in X-Forwarded-For. A forwarded address from any other peer
// is the client's own word and never believed.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace zvservice {

// An IP address in one spelling (IPv4-mapped IPv6 as IPv4); empty when
// text is not a plain IPv4 or IPv6 address.
std::string normalizedAddress(const std::string& text);

class TrustedProxies {
public:
    // Throws std::invalid_argument when address is not an IP address.
    void add(const std::string& address);
    bool trusts(const std::string& address) const;

private:
    std::set<std::string> addresses_;  // normalized
};

// Hops of X-Forwarded-For looked at, from the right: a longer chain is no
// fleet's.
constexpr std::size_t kMaxForwardedHops = 16;

// peer: the connection's address; forwardedFor: the values of every
// X-Forwarded-For header in order. Walks the chain from the right while the
// hop it came through is trusted; the first hop that is not a proxy (or is
// no plain address) ends it.
std::string clientAddress(const std::string& peer, const std::vector<std::string>& forwardedFor,
                          const TrustedProxies& proxies);

}  // namespace zvservice
