#pragma once

// The Quillon transfers' own libcurl set-up over the shared one
// (curlSetup.hpp): proxy options from an order's proxy record, the
// service's CA file "quillon.pem" beside the library, and the low-speed
// limit of the post and the package downloads.

#include <curl/curl.h>

#include <string>

#include "NetProxy.hpp"

namespace quillon {

std::string proxyAddress(const NetProxy& proxy, bool withPort);
void setProxyCredentials(CURL* curl, const NetProxy& proxy);
void setProxyTls(CURL* curl, const NetProxy& proxy);
// Verification of the service or package server; logs the CA path used.
void setServerTls(CURL* curl, bool insecure, const std::string& caCert);
// "quillon.pem" beside the library.
std::string defaultCACertPath();
// The CA file a verified transfer uses: the caller's, else quillon.pem
// beside the library where it exists, else empty: libcurl's default store
// (an install ships no quillon.pem, and a service with a publicly trusted
// certificate must be reachable from a fresh one).
std::string serviceCAFile(const std::string& caCert);
// The low-speed time of an order context unless configured otherwise.
const long kDefaultLowSpeedSeconds = 60;
// Slower than 30 bytes/s for `seconds` ends the transfer (28).
void setLowSpeedLimit(CURL* curl, long seconds);

}  // namespace quillon
