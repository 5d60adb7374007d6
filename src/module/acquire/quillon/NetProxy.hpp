#pragma once

#include <string>

// Proxy settings of an order.
struct NetProxy {
    bool enabled;
    std::string host;  // IPv6 without brackets
    int port;
    std::string user;  // empty: no proxy authentication
    std::string password;
    std::string proxyCACert;
    std::string protocol;  // scheme put in front of the address; may be empty
    bool proxyInsecure;

    NetProxy() : enabled(false), port(0), proxyInsecure(false) {}
};
