#pragma once

// libcurl settings and log hygiene shared by the service post and the
// package downloads.

#include <curl/curl.h>

#include <string>

#include "NetProxy.hpp"

namespace quillon {

// Each sets one option; a refusal is logged at level 2 with the option's
// name only, never its value (which may be a secret).
void setOption(CURL* curl, CURLoption option, long value);
void setOption(CURL* curl, CURLoption option, const std::string& value);
void setOption(CURL* curl, CURLoption option, const void* value);
void setOption(CURL* curl, CURLoption option, curl_write_callback value);

// host (bracketed when IPv6), ":port" when withPort, "protocol://" in front
// when a protocol is given. Never carries credentials.
std::string proxyAddress(const NetProxy& proxy, bool withPort);
// Proxy user and password as separate options, so that a ':' in the user
// name cannot shift the split; nothing when the user is empty.
void setProxyCredentials(CURL* curl, const NetProxy& proxy);
void setProxyTls(CURL* curl, const NetProxy& proxy);
// Verification of the service or package server; logs the CA path used.
void setServerTls(CURL* curl, bool insecure, const std::string& caCert);
// "quillon.pem" beside the library.
std::string defaultCACertPath();
// Slower than 30 bytes/s for the low-speed time ends the transfer (28).
void setLowSpeedLimit(CURL* curl);
// The low-speed time, 60 s; tests shorten it to keep stalls brief.
long lowSpeedTime();
void setLowSpeedTimeForTests(long seconds);

// Mask text standing for a secret in a log line.
extern const char* const kSecretMask;
// A URL for the log: everything from "?__token__" on and the whole user
// information (user and password) replaced by the mask.
std::string maskUrl(const std::string& url);
// Any text for the log: the user information of every URL in it (after
// "://", or its JSON form ":\/\/") replaced by the mask.
std::string maskUserInfo(const std::string& text);
// A service answer for the log: after each "?__token__" the text up to the
// next double quote replaced by the mask, and the user information of every
// URL in it as well.
std::string maskAnswerTokens(const std::string& answer);

}  // namespace quillon
