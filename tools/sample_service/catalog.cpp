#include "catalog.hpp"

#include "hexText.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace zvsample {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Lets unique_ptr release the digest context on every way out of sha1Hex(), the throw included.
struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Deterministic filler so that every start serves the same bytes.
std::string pseudoRandomBytes(std::string_view seedText, std::uint64_t size)
{
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    // Folds the seed text into the start state, so each file name gets its own byte stream, and
    // the same name and size give the same bytes and SHA-1 on every run.
    for (unsigned char c : seedText) state = (state ^ c) * 0x100000001B3ULL;
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; i += 8) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // Takes the 64-bit word apart from its low byte up, which keeps the bytes independent of
        // the machine's byte order. The bound on size cuts the last word: for 12 bytes the second
        // round writes four.
        for (std::uint64_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>((z >> (8 * k)) & 0xFF);
    }
    return bytes;
}

CatalogFile localFile(std::string name, std::string type, std::string description,
                      std::string content)
{
    CatalogFile file;
    file.name = std::move(name);
    file.type = std::move(type);
    file.description = std::move(description);
    // Size and digest must be taken before the content is moved into the shared pointer, since the
    // moved-from string no longer holds the bytes.
    file.size = content.size();
    file.sha1 = sha1Hex(content);
    file.content = std::make_shared<const std::string>(std::move(content));
    return file;
}

// One row of the table in generatedCatalog(). Empty lists of machine types or operating systems
// mean that there is no restriction.
struct Sample {
    const char* fixId;
    const char* packageType;
    const char* component;
    const char* payloadSuffix;
    std::uint64_t payloadBytes;
    std::vector<std::string> machineTypes;
    std::vector<std::string> operatingSystems;
};

std::string descriptionXml(const Sample& s, const std::string& payloadName, std::uint64_t size)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<package fixid=\"" << s.fixId << "\">\n"
        << "  <category>" << s.packageType << "</category>\n"
        << "  <component>" << s.component << "</component>\n"
        << "  <file name=\"" << payloadName << "\" size=\"" << size << "\"/>\n"
        << "</package>\n";
    return xml.str();
}

CatalogEntry makeEntry(const Sample& s, std::uint64_t payloadOverride)
{
    CatalogEntry entry;
    entry.fixId = s.fixId;
    entry.packageType = s.packageType;
    entry.component = s.component;
    entry.machineTypes = s.machineTypes;
    entry.operatingSystems = s.operatingSystems;

    const std::string base = s.fixId;
    const std::string payloadName = base + s.payloadSuffix;
    // The size chosen here goes into both the payload and its XML description, so the two agree
    // even when an override applies. An override of 0 means none, so an empty payload can't be
    // asked for.
    const std::uint64_t size = payloadOverride != 0 ? payloadOverride : s.payloadBytes;
    entry.files.push_back(localFile(payloadName, "Fix", std::string(s.component) + " payload",
                                    pseudoRandomBytes(payloadName, size)));
    entry.files.push_back(localFile(base + ".xml", "InstallXML",
                                    std::string(s.component) + " update (InstallXML)",
                                    descriptionXml(s, payloadName, size)));
    entry.files.push_back(localFile(base + ".txt", "Readme", "Read me",
                                    "Read me for " + base + "\n\nInstall with the " +
                                        s.component + " update utility.\n"));
    entry.files.push_back(localFile(base + ".chg", "ChangeHistory", "Change history",
                                    "Change history of " + base + "\n\n- First release.\n"));
    return entry;
}

// Splits at any run of white space, so no field can hold a space, and a blank line gives an empty
// list.
std::vector<std::string> splitFields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string field;
    while (in >> field) fields.push_back(field);
    return fields;
}

// Upper-case digits are refused, which keeps manifest digests in the same form as those from
// sha1Hex().
bool isSha1Hex(const std::string& text)
{
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isdigit(c) || (c >= 'a' && c <= 'f');
           });
}

bool parseSize(const std::string& text, std::uint64_t& out)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    // Digits alone can still exceed 64 bits, as 20 nines do. stoull then throws, which is reported
    // as false with out left untouched.
    try {
        out = std::stoull(text);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

std::string sha1Hex(std::string_view data)
{
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        throw std::runtime_error("SHA-1 digest failed");
    }
    return zvtools::lowerHex(digest, length);
}

// For a known fix ID only the files are taken over; the new entry's package type, component and
// lists are dropped. File names are not compared, so duplicates stay.
void Catalog::add(CatalogEntry entry)
{
    for (auto& existing : entries_) {
        if (existing.fixId == entry.fixId) {
            for (auto& file : entry.files) existing.files.push_back(std::move(file));
            return;
        }
    }
    entries_.push_back(std::move(entry));
}

// The first match in entry order wins. The pointer refers into the catalog's own vectors, so a
// later add() can leave it dangling.
const CatalogFile* Catalog::localFile(std::string_view name) const
{
    for (const auto& entry : entries_)
        for (const auto& file : entry.files)
            if (file.content && file.name == name) return &file;
    return nullptr;
}

Catalog generatedCatalog(std::uint64_t payloadBytes)
{
    const std::vector<Sample> samples = {
        {"vrnly_fw_uefi_tse1a-2.40_anyos_noarch", "Firmware", "UEFI", ".uxz", 3 * MiB,
         {"7X06", "7Z70"}, {}},
        {"vrnly_fw_bmc_cdi3-9.10_anyos_noarch", "Firmware", "BMC", ".uxz", 2 * MiB, {"7X06"}, {}},
        {"vrnly_fw_lxpm_pdl1-3.20_anyos_noarch", "Firmware", "LXPM", ".uxz", 2 * MiB, {"7Z70"}, {}},
        {"vrnly_dd_nic_qf2.1.3_rhel7_x86-64", "Driver", "NIC driver", ".tgz", 2 * MiB,
         {"7X06", "7Z70"}, {"RHEL 7 x64"}},
        {"vrnly_dd_raid_7.712_windows_x86-64", "Driver", "RAID driver", ".exe", 3 * MiB / 2,
         {"7X06", "7Z70"}, {"Windows 2019"}},
    };
    Catalog catalog;
    for (const auto& sample : samples) catalog.add(makeEntry(sample, payloadBytes));
    return catalog;
}

// Adds each line to the catalog as it is read, so entries from before a malformed line remain when
// this throws. Blank and comment lines count towards the number in the error text.
void loadManifest(std::istream& in, Catalog& catalog)
{
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::vector<std::string> f = splitFields(line);
        if (f.empty() || f[0][0] == '#') continue;
        const std::string where = "manifest line " + std::to_string(number) + ": ";
        if (f.size() != 6) throw std::runtime_error(where + "expected 6 fields, found " +
                                                    std::to_string(f.size()));
        CatalogFile file;
        file.name = f[1];
        if (!parseSize(f[2], file.size)) throw std::runtime_error(where + "bad size " + f[2]);
        if (!isSha1Hex(f[3]))
            throw std::runtime_error(where + "SHA-1 must be 40 lower-case hex digits");
        file.sha1 = f[3];
        file.type = f[4];
        file.url = f[5];
        // Only the InstallXML type puts the file name into the description; other types use the
        // type text itself.
        file.description = file.type == "InstallXML" ? file.name + " (InstallXML)" : file.type;

        CatalogEntry entry;
        entry.fixId = f[0];
        entry.packageType = "Manifest";
        entry.component = "Manifest";
        entry.files.push_back(std::move(file));
        catalog.add(std::move(entry));
    }
}

// A URL from the manifest is returned as it stands apart from the marker, and baseUrl must contain
// "://".
std::string fileUrl(const CatalogFile& file, const std::string& baseUrl)
{
    if (file.url.empty()) return baseUrl + "/files/" + file.name;
    const std::string marker = "{service}";
    const std::string authority = baseUrl.substr(baseUrl.find("://") + 3);
    std::string url = file.url;
    // The search resumes behind the inserted text, so the replacement is never scanned again and
    // the loop ends.
    for (auto at = url.find(marker); at != std::string::npos; at = url.find(marker, at + authority.size()))
        url.replace(at, marker.size(), authority);
    return url;
}

}  // namespace zvsample
