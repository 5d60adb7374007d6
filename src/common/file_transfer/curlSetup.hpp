#pragma once

// libcurl set-up the transfers share: options set with their refusals
// logged, the proxy address, proxy credentials and proxy TLS, and the
// verification of the peer.

#include <curl/curl.h>

#include <string>

#include "curlOwners.hpp"

namespace zvfile {

// libcurl's process-wide set-up, made once, before the first handle, however
// many threads ask at once. It is never undone: a library cannot tell when
// the last handle of its host process is gone.
void initCurl();
// New handles, null when libcurl cannot make one; both set libcurl up first.
EasyHandle newEasyHandle();
ShareHandle newShareHandle();

// Each sets one option; a refusal is logged at level 2 with the option's
// name only, never its value (which may be a secret).
void setOption(CURL* curl, CURLoption option, long value);
void setOption(CURL* curl, CURLoption option, const std::string& value);
void setOption(CURL* curl, CURLoption option, const void* value);
void setOption(CURL* curl, CURLoption option, curl_write_callback value);

// host (bracketed when IPv6), ":port" when withPort, "protocol://" in front
// when a protocol is given. Never carries credentials.
std::string proxyAddress(const std::string& host, int port, const std::string& protocol, bool withPort);
// Proxy user and password as separate options, so that a ':' in the user
// name cannot shift the split; nothing when the user is empty.
void setProxyCredentials(CURL* curl, const std::string& user, const std::string& password);
// An HTTPS proxy: no verification when insecure; otherwise its CA file, if
// one is given, and the host name checked when the host asks for it.
void setProxyTls(CURL* curl, bool insecure, const std::string& caCert, const std::string& host);
// The peer verified against the CA file at caPath, host name included; or
// no verification at all when insecure.
void setPeerTls(CURL* curl, bool insecure, const std::string& caPath);

}  // namespace zvfile
