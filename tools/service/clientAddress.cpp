/*
 * Settles on the one address to report for a request. The peer, the forwarded hops and the proxies
 * given to add all pass through normalizedAddress first, so a comparison is between equal
 * spellings. When the peer is in the proxies' set, clientAddress splits the headers with hops and
 * walks them from the last to the first.
 */
#include "clientAddress.hpp"

#include <arpa/inet.h>

#include <stdexcept>

namespace zvservice {
namespace {

std::string trimmed(const std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The comma-separated hops of every header, left to right.
std::vector<std::string> hops(const std::vector<std::string>& headers)
{
    std::vector<std::string> out;
    for (const std::string& header : headers) {
        std::string::size_type start = 0;
        // The <= keeps an empty hop after a trailing comma: "a," gives "a" and "". clientAddress
        // stops at such a hop.
        while (start <= header.size()) {
            std::string::size_type comma = header.find(',', start);
            if (comma == std::string::npos) comma = header.size();
            out.push_back(trimmed(header.substr(start, comma - start)));
            start = comma + 1;
        }
    }
    return out;
}

}  // namespace

std::string normalizedAddress(const std::string& text)
{
    unsigned char raw[16];
    char shown[INET6_ADDRSTRLEN];
    if (text.size() < INET6_ADDRSTRLEN && ::inet_pton(AF_INET, text.c_str(), raw) == 1)
        return ::inet_ntop(AF_INET, raw, shown, sizeof shown) ? shown : "";
    if (text.size() >= INET6_ADDRSTRLEN || ::inet_pton(AF_INET6, text.c_str(), raw) != 1) return std::string();
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped, mapped + 12, raw)) return ::inet_ntop(AF_INET, raw + 12, shown, sizeof shown) ? shown : "";
    return ::inet_ntop(AF_INET6, raw, shown, sizeof shown) ? shown : "";
}

void TrustedProxies::add(const std::string& address)
{
    const std::string normal = normalizedAddress(address);
    if (normal.empty()) throw std::invalid_argument("'" + address + "' is not an IPv4 or IPv6 address");
    addresses_.insert(normal);
}

bool TrustedProxies::trusts(const std::string& address) const
{
    const std::string normal = normalizedAddress(address);
    return !normal.empty() && addresses_.count(normal) != 0;
}

std::string clientAddress(const std::string& peer, const std::vector<std::string>& forwardedFor,
                          const TrustedProxies& proxies)
{
    const std::string normalPeer = normalizedAddress(peer);
    // "-" is no address, so trusts refuses it and the headers go unread.
    std::string client = normalPeer.empty() ? "-" : normalPeer;
    if (!proxies.trusts(client) || forwardedFor.empty()) return client;
    const std::vector<std::string> chain = hops(forwardedFor);
    std::size_t looked = 0;
    for (auto hop = chain.rbegin(); hop != chain.rend() && looked < kMaxForwardedHops; ++hop, ++looked) {
        const std::string address = normalizedAddress(*hop);
        if (address.empty()) break;
        client = address;
        if (!proxies.trusts(address)) break;
    }
    return client;
}

}  // namespace zvservice
