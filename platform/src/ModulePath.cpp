#include "ModulePath.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>

std::string GetModulePathLin(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string file = info.dli_fname;
    // The main program may be reported by a relative name or an empty one.
    if (file.empty()) {
        file = "/proc/self/exe";
    }
    std::unique_ptr<char, decltype(&free)> real(realpath(file.c_str(), nullptr), &free);
    if (real) {
        file = real.get();
    }
    std::string::size_type slash = file.rfind('/');
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}
