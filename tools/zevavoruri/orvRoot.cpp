#include "orvRoot.hpp"

#include "cliOptions.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zvcli {
namespace {

constexpr const char* kCaKey = "_HARTH.SP_CA_FILE";

std::string withCaLine(const std::string& text, const std::string& caFile)
{
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, std::char_traits<char>::length(kCaKey), kCaKey) != 0) out << line << '\n';
    }
    out << kCaKey << " = " << caFile << '\n';
    return out.str();
}

}  // namespace

std::string prepareOrvRoot(const AcquireOptions& o)
{
    std::string root = o.orvRoot.empty() ? o.downloadDirectory + "/.zevavoruri-orv" : o.orvRoot;
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error || !std::filesystem::is_directory(root))
        throw std::runtime_error("--orv-root: cannot create " + root);
    const std::string path = root + "/" + kOrvConnectivityFile;
    std::string text;
    if (std::filesystem::exists(path)) {
        std::ifstream in(path);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    } else {
        // The library rewrites these two lines before every run, it adds none.
        text = "# orv client connectivity\n_HARTH.SP_LOCATION_URL = \n_HARTH.SP_UPDATE_INIT = NO\n";
    }
    if (!o.caFile.empty()) text = withCaLine(text, std::filesystem::absolute(o.caFile).string());
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("--orv-root: cannot write " + path);
    // The library takes the catalog's location from the environment.
    if (!o.orvCatalog.empty()) ::setenv("TEST_FSP", o.orvCatalog.c_str(), 1);
    return root;
}

}  // namespace zvcli
