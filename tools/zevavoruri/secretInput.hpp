// Passwords never come from the command line, where every user of the
// machine can read them: they come from an environment variable, a file, or
// the terminal with echo off.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace zvcli {

// The variables a password is taken from when no flag names one.
constexpr const char* kProxyPasswordVariable = "ZEVAVORURI_PROXY_PASSWORD";
constexpr const char* kPreviewPasswordVariable = "ZEVAVORURI_PREVIEW_PASSWORD";
constexpr const char* kRemotePasswordVariable = "ZEVAVORURI_REMOTE_PASSWORD";

struct SecretSource {
    std::string environmentVariable;  // named by --*-password-env
    std::string file;                 // named by --*-password-file
};

struct SecretError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The prompt was answered with the end of input.
struct PromptEnded : SecretError {
    using SecretError::SecretError;
};

// Where the secret came from, for messages and the report; never the value.
struct Secret {
    std::string value;
    std::string origin;  // "environment VAR", "file PATH", "terminal" or "none"
};

// In this order: the variable named by the source, the file named by the
// source, the variable fallbackVariable, and a prompt on the controlling
// terminal. A variable read is erased from the environment at once; the
// variable an earlier secret of the run came from gives its value again.
// Throws SecretError when none of them yields a password.
Secret readSecret(const SecretSource& source, const std::string& fallbackVariable,
                  const std::string& prompt, const Secret* earlier = nullptr);

// Takes a variable out of the environment, so that no child process and no
// reader of /proc/PID/environ sees it: its value's bytes are zeroed where
// they lie (unsetenv alone leaves them in the initial environment block,
// which is what /proc shows), then it is unset. Every entry of that name.
void eraseEnvironmentVariable(const std::string& name);

// Erases the password variables above and the ones named (empty names are
// skipped), whether or not this run needed them.
void erasePasswordVariables(const std::vector<std::string>& named);

// First line of a file without its line end. Warns on standard error when
// the file is readable by others. Throws SecretError.
std::string readSecretFile(const std::string& path);

// Reads one line from /dev/tty with echo off. Throws SecretError when there
// is no terminal, PromptEnded when the input ends before a newline.
std::string promptSecret(const std::string& prompt);

}  // namespace zvcli
