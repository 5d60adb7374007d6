/*
 * Turns the JSON text of a query answer into a QuillonQueryResult. The text is scanned for its
 * nesting depth, parsed into a property tree, and then walked package by package, with small
 * helpers copying the members of each node. Empty, malformed or too deeply nested text is logged
 * and gives false. A required member that is missing instead raises the property tree's own
 * exception, which passes through to the caller.
 */
#include "ptreeAnswerReader.hpp"

#include <iostream>
#include <sstream>
#include <vector>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "Log.hpp"
#include "curlText.hpp"
#include "terminalText.hpp"

namespace pt = boost::property_tree;

namespace reference {

namespace {

// The reader descends recursively, so an answer nested deeper than the
// stack allows would end the process. Real answers nest five levels.
const int kMaxAnswerDepth = 256;

// Counts open brackets and braces in one pass without recursion, so the check itself is not at
// risk from deep input. Brackets inside strings are text and do not count. A depth of 256 passes;
// the 257th open level gives true.
bool nestedTooDeep(const std::string& text)
{
    int depth = 0;
    bool inString = false;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that an escaped quote does not end the string
                // and an escaped backslash does not hide the quote after it.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxAnswerDepth) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closing brackets leave the depth at zero instead of taking it below, which
            // would let later nesting go deeper than the limit. Rejecting such text is left to the
            // parser.
            --depth;
        }
    }
    return false;
}

// Element texts of a list member; an object or array element gives "".
std::vector<std::string> stringList(const pt::ptree& node)
{
    std::vector<std::string> list;
    for (const pt::ptree::value_type& item : node) {
        list.push_back(item.second.data());
    }
    return list;
}

// A missing key throws. A scalar or an empty array has no children and gives an empty list.
std::vector<std::string> requiredList(const pt::ptree& parent, const char* key)
{
    return stringList(parent.get_child(key));
}

// Throws when the key is missing, while an empty text is accepted. The tree keeps scalars as text,
// so a Size of 1024 reads as "1024" with or without quotes in the JSON.
std::string requiredText(const pt::ptree& parent, const char* key) { return parent.get<std::string>(key); }

PackageFile readFile(const pt::ptree& node, bool protect)
{
    PackageFile file;
    file.type = requiredText(node, "Type");
    file.description = requiredText(node, "Description");
    file.url = requiredText(node, "URL");
    file.fileHash = requiredText(node, "FileHash");
    file.size = requiredText(node, "Size");
    file.protect = protect;
    return file;
}

void readPackageTexts(const pt::ptree& node, QuillonPackage& package)
{
    package.setType(requiredText(node, "Type"));
    package.setFixid(requiredText(node, "FixID"));
    package.setComponentid(requiredText(node, "ComponentID"));
    package.setSubmitter(requiredText(node, "Submitter"));
    package.setSubmitterVersion(requiredText(node, "SubmitterVersion"));
}

// Protect is the one optional member of a package. A value that does not convert to bool counts as
// missing too, and both give false.
bool readProtect(const pt::ptree& node)
{
    boost::optional<bool> protect = node.get_optional<bool>("Protect");
    if (!protect) {
        KLOG(4) << "Failed in getting url's protect value, set it to false.";
        return false;
    }
    return *protect;
}

// The answer states protection once for a package, so the flag is passed in and copied to each of
// its files.
void readPackageLists(const pt::ptree& node, bool protect, QuillonPackage& package)
{
    package.setSupersedesFixids(requiredList(node, "SupersedesFixIDs"));
    package.setRequisitesFixids(requiredList(node, "RequisitesFixIDs"));
    package.setFixidGroup(requiredList(node, "FixIdGroup"));
    std::vector<PackageFile> files;
    for (const pt::ptree::value_type& item : node.get_child("Files")) {
        files.push_back(readFile(item.second, protect));
    }
    package.setFiles(files);
}

void reportFixIdsNotFound(const pt::ptree& root, QuillonQueryResult& result)
{
    boost::optional<const pt::ptree&> missing = root.get_child_optional("FixIdsNotFound");
    // An absent member and an empty list mean the same: nothing is printed and the flag in the
    // result stays as it was.
    if (!missing || missing->empty()) {
        return;
    }
    result.someFixIdsNotFound = true;
    std::cout << "No packages are found of the following update IDs: " << std::endl;
    for (const std::string& id : stringList(*missing)) {
        KLOG(3) << "No packages found of the update ID: " << Korvex::terminalSafe(zvfile::maskUserInfo(id));
        // Standard output is often a terminal: the answer must not drive it.
        std::cout << '\t' << Korvex::terminalSafe(id) << std::endl;
    }
}

}  // namespace

bool ParseJsonWithPropertyTree(const std::string& text, QuillonQueryResult& result)
{
    if (text.empty()) {
        KLOG(3) << "input Json string is empty.";
        return false;
    }
    pt::ptree root;
    try {
        if (nestedTooDeep(text)) {
            // Thrown as a parser error so that text nested too deeply leaves through the same
            // handler as malformed text. The check has to come before read_json, which is where
            // the recursion happens.
            throw pt::json_parser_error("nesting deeper than " + std::to_string(kMaxAnswerDepth) + " levels",
                                        std::string(), 0);
        }
        std::istringstream stream(text);
        pt::read_json(stream, root);
    } catch (const pt::json_parser_error& e) {
        KLOG(3) << "read json object error: " << e.what();
        return false;
    }
    // From here on exceptions are not caught. The code and message are stored first, so a package
    // that throws leaves them set in the result but its package list untouched.
    result.setResultCode(root.get<int>("ResultCode"));
    result.setMessage(requiredText(root, "Message"));
    std::vector<QuillonPackage> packages;
    for (const pt::ptree::value_type& item : root.get_child("Data")) {
        QuillonPackage package;
        readPackageTexts(item.second, package);
        // Read before the lists, because the files built there need the flag.
        const bool protect = readProtect(item.second);
        readPackageLists(item.second, protect, package);
        packages.push_back(package);
    }
    result.setQuillonPackage(packages);
    reportFixIdsNotFound(root, result);
    KLOG(3) << "successfully generate queryresult according to string of json structure.";
    return true;
}

}  // namespace reference
