#pragma once

// Symbols of the library are hidden unless marked with ZEVAVORURI_API.
#define ZEVAVORURI_API __attribute__((visibility("default")))
