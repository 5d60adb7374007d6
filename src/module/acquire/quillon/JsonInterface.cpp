#include "JsonInterface.hpp"

#include <cstring>
#include <iterator>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

// Quiet the deprecation note of the parser's old bind header.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "Log.hpp"
#include "answerTree.hpp"
#include "curlText.hpp"
#include "quillonTransfer.hpp"
#include "terminalText.hpp"

namespace pt = boost::property_tree;

// ---------------------------------------------------------------------------
// QueryParameter

QueryParameter::QueryParameter()
    : isLatest(false),
      isIncludeSupersedes(false),
      isIncludeData(false),
      isIncludeMetaData(false),
      isIncludeRequisites(false),
      selectSupersedes(0)
{
}

void QueryParameter::setTargetInfo(const std::vector<TargetInfo>& value) { targetInfo = value; }
std::vector<TargetInfo> QueryParameter::getTargetInfo() const { return targetInfo; }
void QueryParameter::setFixIds(const std::vector<std::string>& value) { fixIds = value; }
std::vector<std::string> QueryParameter::getFixIds() const { return fixIds; }
void QueryParameter::setIsLatest(bool value) { isLatest = value; }
bool QueryParameter::getIsLatest() const { return isLatest; }
void QueryParameter::setIsIncludeSupersedes(bool value) { isIncludeSupersedes = value; }
bool QueryParameter::getIsIncludeSupersedes() const { return isIncludeSupersedes; }
void QueryParameter::setQueryType(const std::string& value) { queryType = value; }
std::string QueryParameter::getQueryType() const { return queryType; }
void QueryParameter::setSubmitterName(const std::string& value) { submitterName = value; }
std::string QueryParameter::getSubmitterName() const { return submitterName; }
void QueryParameter::setSubmitterVersion(const std::string& value) { submitterVersion = value; }
std::string QueryParameter::getSubmitterVersioin() const { return submitterVersion; }
void QueryParameter::setCountryCode(const std::string& value) { countryCode = value; }
std::string QueryParameter::getCountryCode() const { return countryCode; }
void QueryParameter::setIsIncludeData(bool value) { isIncludeData = value; }
bool QueryParameter::getIsIncludeData() const { return isIncludeData; }
void QueryParameter::setIsIncludeMetaData(bool value) { isIncludeMetaData = value; }
bool QueryParameter::getIsIncludeMetaData() const { return isIncludeMetaData; }
void QueryParameter::setIsIncludeRequisites(bool value) { isIncludeRequisites = value; }
bool QueryParameter::getIsIncludeRequisites() const { return isIncludeRequisites; }
void QueryParameter::setSelectSupersedes(int value) { selectSupersedes = value; }
int QueryParameter::getSelectSupersedes() const { return selectSupersedes; }
void QueryParameter::setCategory(const std::string& value) { category = value; }
std::string QueryParameter::getCategory() const { return category; }
void QueryParameter::setRestriction(const std::string& value) { restriction = value; }
std::string QueryParameter::getRestrction() const { return restriction; }
void QueryParameter::setXmlUpdateType(const std::string& value) { xmlUpdateType = value; }
std::string QueryParameter::getXmlUpdateType() const { return xmlUpdateType; }

// ---------------------------------------------------------------------------
// QuillonPackage, QuillonQueryResult

QuillonPackage::QuillonPackage() : protect(false) {}

void QuillonPackage::setType(const std::string& value) { type = value; }
std::string QuillonPackage::getType() const { return type; }
void QuillonPackage::setFixid(const std::string& value) { fixid = value; }
std::string QuillonPackage::getFixid() const { return fixid; }
void QuillonPackage::setSupersedesFixids(const std::vector<std::string>& value) { supersedesFixids = value; }
std::vector<std::string> QuillonPackage::getSupersedesFixids() const { return supersedesFixids; }
void QuillonPackage::setRequisitesFixids(const std::vector<std::string>& value) { requisitesFixids = value; }
std::vector<std::string> QuillonPackage::getRequisitesFixids() const { return requisitesFixids; }
void QuillonPackage::setComponentid(const std::string& value) { componentid = value; }
std::string QuillonPackage::getComponentid() const { return componentid; }
void QuillonPackage::setSubmitter(const std::string& value) { submitter = value; }
std::string QuillonPackage::getSubmitter() const { return submitter; }
void QuillonPackage::setSubmitterVersion(const std::string& value) { submitterVersion = value; }
std::string QuillonPackage::getSubmitterVersion() const { return submitterVersion; }
void QuillonPackage::setFiles(const std::vector<PackageFile>& value) { files = value; }
// Takes over the caller's vector instead of copying each file record; readPackageLists uses it for
// the list it has just built.
void QuillonPackage::setFiles(std::vector<PackageFile>&& value) { files = std::move(value); }
std::vector<PackageFile> QuillonPackage::getFiles() const { return files; }
void QuillonPackage::setFixidGroup(const std::vector<std::string>& value) { fixidGroup = value; }
std::vector<std::string> QuillonPackage::getFixidGroup() const { return fixidGroup; }

QuillonQueryResult::QuillonQueryResult() : someFixIdsNotFound(false), resultCode(0) {}

void QuillonQueryResult::setResultCode(int value) { resultCode = value; }
int QuillonQueryResult::getResultCode() const { return resultCode; }
void QuillonQueryResult::setMessage(const std::string& value) { message = value; }
std::string QuillonQueryResult::getMessage() const { return message; }
void QuillonQueryResult::setQuillonPackage(const std::vector<QuillonPackage>& value) { packages = value; }
// Takes over the whole package list, which parse has no further use for.
void QuillonQueryResult::setQuillonPackage(std::vector<QuillonPackage>&& value) { packages = std::move(value); }
std::vector<QuillonPackage> QuillonQueryResult::getQuillonPackage() const { return packages; }

// ---------------------------------------------------------------------------
// Request document

namespace {

// Tree values are text, so flags reach the request as the quoted strings "true" and "false", not
// as JSON literals.
const char* boolText(bool value) { return value ? "true" : "false"; }

// The service expects the escaping of the classic property-tree writer:
// '"', '\\' and '/' escaped, \b \f \n \r by letter, every other control
// character as \u00XX. Bytes from 0x7F up pass unchanged.
std::string escapeJson(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and fall under
    // the control character test below.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string indent(int level) { return std::string(4 * static_cast<std::string::size_type>(level), ' '); }

// A node is an array when all its children have empty keys. A node without children passes as
// well, but writeNode deals with that case before it asks.
bool isArray(const pt::ptree& node) { return node.count(std::string()) == node.size(); }

// Pretty layout of the classic writer: an array or object value starts on
// its own line, indented like its key.
void writeNode(std::ostream& out, const pt::ptree& node, int level)
{
    // A childless node below the root is written as a string, so an empty list comes out as "" and
    // not as []. The root skips this test and is an object even when empty.
    if (level > 0 && node.empty()) {
        out << '"' << escapeJson(node.data()) << '"';
        return;
    }
    const bool array = level > 0 && isArray(node);
    out << (array ? '[' : '{') << '\n';
    for (pt::ptree::const_iterator it = node.begin(); it != node.end(); ++it) {
        out << indent(level + 1);
        if (!array) {
            out << '"' << escapeJson(it->first) << "\":";
            if (it->second.empty()) {
                out << ' ';
            } else {
                // A FixIds list at the root puts its key at four blanks, the bracket on the next
                // line at four, the elements at eight and the closing bracket at four again.
                out << '\n' << indent(level + 1);
            }
        }
        writeNode(out, it->second, level + 1);
        // The comma goes between elements only; JSON allows none after the last.
        if (std::next(it) != node.end()) {
            out << ',';
        }
        out << '\n';
    }
    out << indent(level) << (array ? ']' : '}');
}

// A node may not carry both a value and members, nor the root a value.
bool representable(const pt::ptree& node, bool root)
{
    // JSON has no form for a node with both text and children, and writeNode would silently drop
    // the text.
    if (!node.data().empty() && (root || !node.empty())) {
        return false;
    }
    for (const pt::ptree::value_type& child : node) {
        if (!representable(child.second, false)) {
            return false;
        }
    }
    return true;
}

void writeDocument(std::ostream& out, const pt::ptree& tree)
{
    // Checked before anything is written, so a tree that cannot be expressed leaves the stream
    // untouched.
    if (!representable(tree, true)) {
        throw std::runtime_error("ptree contains data that cannot be represented in JSON format");
    }
    writeNode(out, tree, 0);
    out << '\n';
    if (!out.good()) {
        throw std::runtime_error("write error");
    }
}

pt::ptree buildTargets(const std::vector<TargetInfo>& targets)
{
    pt::ptree list;
    for (const TargetInfo& target : targets) {
        pt::ptree item;
        item.put("SerialNumber", target.serialNumber);
        item.put("MachineType", target.machineType);
        item.put("OperatingSystem", target.operatingSystem);
        // The empty key marks the item as a list element; isArray relies on it.
        list.push_back(std::make_pair(std::string(), item));
    }
    return list;
}

pt::ptree buildFixIds(const std::vector<std::string>& ids)
{
    pt::ptree list;
    for (const std::string& id : ids) {
        list.push_back(std::make_pair(std::string(), pt::ptree(id)));
    }
    return list;
}

// Keys are added with push_back, not put: put would read a '.' in a key as
// a path separator.
void addLeaf(pt::ptree& tree, const char* key, const std::string& value)
{
    tree.push_back(std::make_pair(std::string(key), pt::ptree(value)));
}

// Builds the request in the order its members are written, because the tree keeps insertion order.
// Country, Restriction and TargetInfos are left out when empty.
pt::ptree buildRequestTree(const QueryParameter& query)
{
    pt::ptree root;
    addLeaf(root, "IsLatest", boolText(query.getIsLatest()));
    addLeaf(root, "QueryType", query.getQueryType());
    addLeaf(root, "SubmitterName", query.getSubmitterName());
    addLeaf(root, "SubmitterVersion", query.getSubmitterVersioin());
    addLeaf(root, "IsIncludeData", boolText(query.getIsIncludeData()));
    addLeaf(root, "IsIncludeMetaData", boolText(query.getIsIncludeMetaData()));
    addLeaf(root, "IsIncludeRequisites", boolText(query.getIsIncludeRequisites()));
    // Numbers are stored as text too, so this one is written in quotes.
    addLeaf(root, "SelectSupersedes", std::to_string(query.getSelectSupersedes()));
    addLeaf(root, "Category", query.getCategory());
    addLeaf(root, "XmlUpdateType", query.getXmlUpdateType());
    if (!query.getCountryCode().empty()) {
        addLeaf(root, "Country", query.getCountryCode());
    }
    if (!query.getRestrction().empty()) {
        addLeaf(root, "Restriction", query.getRestrction());
    }
    const std::vector<TargetInfo> targets = query.getTargetInfo();
    if (!targets.empty()) {
        root.push_back(std::make_pair(std::string("TargetInfos"), buildTargets(targets)));
    }
    const std::vector<std::string> ids = query.getFixIds();
    // Unlike TargetInfos, FixIds is written in either case: as "" without IDs, as an array
    // otherwise.
    if (ids.empty()) {
        addLeaf(root, "FixIds", std::string());
    } else {
        root.push_back(std::make_pair(std::string("FixIds"), buildFixIds(ids)));
    }
    return root;
}

}  // namespace

// Returns false and leaves out unchanged when the tree cannot be written; the exception does not
// leave this function.
bool JsonInterface::GenerateJsonStr(const QueryParameter& query, std::string& out)
{
    std::string text;
    try {
        std::ostringstream stream;
        writeDocument(stream, buildRequestTree(query));
        text = stream.str();
    } catch (const std::exception& e) {
        KLOG(3) << "write json object error: " << e.what();
        return false;
    }
    // Done only after writing has succeeded, which is what keeps a failed call from touching out.
    out.swap(text);
    KLOG(3) << "successfully generate json string according to queryparameter";
    return true;
}

// ---------------------------------------------------------------------------
// Answer document

namespace {

// The reader descends recursively, so an answer nested deeper than the
// stack allows would end the process. Real answers nest five levels.
const int kMaxAnswerDepth = 256;

// The end of the string whose text starts at from: the first '"' after an
// even number of backslashes, found with memchr (most of an answer is
// string text); npos when the string does not end.
std::string::size_type stringEnd(const std::string& text, std::string::size_type from)
{
    const char* begin = text.data();
    std::string::size_type at = from;
    for (;;) {
        const void* quote = std::memchr(begin + at, '"', text.size() - at);
        if (quote == nullptr) {
            return std::string::npos;
        }
        const std::string::size_type end = static_cast<const char*>(quote) - begin;
        std::string::size_type backslashes = 0;
        while (end - backslashes > from && begin[end - backslashes - 1] == '\\') {
            ++backslashes;
        }
        if (backslashes % 2 == 0) {
            return end;
        }
        at = end + 1;
    }
}

bool nestedTooDeep(const std::string& text)
{
    int depth = 0;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = stringEnd(text, i + 1);
            if (i == std::string::npos) {
                return false;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxAnswerDepth) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

using Node = AnswerTree::Node;

// What the property tree's get_child throws for a missing member.
const Node& requiredChild(const AnswerTree& tree, const Node& parent, const char* key)
{
    const Node* child = tree.child(parent, key);
    if (child == nullptr) {
        throw pt::ptree_bad_path("No such node", pt::ptree::path_type(key));
    }
    return *child;
}

// Element texts of a list member; an object or array element gives "".
std::vector<std::string> stringList(const AnswerTree& tree, const Node& node)
{
    std::vector<std::string> list;
    tree.forEachChild(node, [&tree, &list](const Node& item) { list.emplace_back(tree.data(item)); });
    return list;
}

std::vector<std::string> requiredList(const AnswerTree& tree, const Node& parent, const char* key)
{
    return stringList(tree, requiredChild(tree, parent, key));
}

std::string requiredText(const AnswerTree& tree, const Node& parent, const char* key)
{
    return std::string(tree.data(requiredChild(tree, parent, key)));
}

// Conversions go through the property tree's own translator, so that what
// it accepts and the error it throws stay exactly its own.
int requiredInt(const AnswerTree& tree, const Node& parent, const char* key)
{
    // Text that is not wholly a number, such as "12x", makes get_value throw ptree_bad_data, as a
    // missing member throws ptree_bad_path.
    return pt::ptree(std::string(tree.data(requiredChild(tree, parent, key)))).get_value<int>();
}

// The translator reads these four texts so; every other text goes through
// it, with the stream's own rules for signs, blanks and case.
boost::optional<bool> protectValue(std::string_view text)
{
    if (text == "true" || text == "1") {
        return true;
    }
    if (text == "false" || text == "0") {
        return false;
    }
    return pt::ptree(std::string(text)).get_value_optional<bool>();
}

// Every member read here is required and throws when missing. The protect flag is not read from
// the file entry: it belongs to the package and is copied into each of its files.
PackageFile readFile(const AnswerTree& tree, const Node& node, bool protect)
{
    PackageFile file;
    file.type = requiredText(tree, node, "Type");
    file.description = requiredText(tree, node, "Description");
    file.url = requiredText(tree, node, "URL");
    file.fileHash = requiredText(tree, node, "FileHash");
    file.size = requiredText(tree, node, "Size");
    file.protect = protect;
    return file;
}

void readPackageTexts(const AnswerTree& tree, const Node& node, QuillonPackage& package)
{
    package.setType(requiredText(tree, node, "Type"));
    package.setFixid(requiredText(tree, node, "FixID"));
    package.setComponentid(requiredText(tree, node, "ComponentID"));
    package.setSubmitter(requiredText(tree, node, "Submitter"));
    package.setSubmitterVersion(requiredText(tree, node, "SubmitterVersion"));
}

// A missing member and a value that does not convert end the same way: a log entry and false, so
// one odd package does not fail the whole answer.
bool readProtect(const AnswerTree& tree, const Node& node)
{
    const Node* member = tree.child(node, "Protect");
    boost::optional<bool> protect;
    if (member != nullptr) {
        protect = protectValue(tree.data(*member));
    }
    if (!protect) {
        KLOG(4) << "Failed in getting url's protect value, set it to false.";
        return false;
    }
    return *protect;
}

// All four lists must be present, though they may be empty. The flag is passed in because each
// file record receives it.
void readPackageLists(const AnswerTree& tree, const Node& node, bool protect, QuillonPackage& package)
{
    package.setSupersedesFixids(requiredList(tree, node, "SupersedesFixIDs"));
    package.setRequisitesFixids(requiredList(tree, node, "RequisitesFixIDs"));
    package.setFixidGroup(requiredList(tree, node, "FixIdGroup"));
    std::vector<PackageFile> files;
    tree.forEachChild(requiredChild(tree, node, "Files"),
                      [&](const Node& item) { files.push_back(readFile(tree, item, protect)); });
    package.setFiles(std::move(files));
}

void reportFixIdsNotFound(const AnswerTree& tree, QuillonQueryResult& result, bool print)
{
    const Node* missing = tree.child(tree.root(), "FixIdsNotFound");
    if (missing == nullptr || tree.empty(*missing)) {
        return;
    }
    result.someFixIdsNotFound = true;
    if (print) {
        std::cout << "No packages are found of the following update IDs: " << std::endl;
    }
    for (const std::string& id : stringList(tree, *missing)) {
        result.fixIdsNotFound.push_back(id);
        KLOG(3) << "No packages found of the update ID: " << Korvex::terminalSafe(zvfile::maskUserInfo(id));
        // Standard output is often a terminal: the answer must not drive it.
        if (print) {
            std::cout << '\t' << Korvex::terminalSafe(id) << std::endl;
        }
    }
}

}  // namespace

bool JsonInterface::ParseJson(const std::string& text, QuillonQueryResult& result, bool printNotFound)
{
    return parse(text, nullptr, result, printNotFound);
}

bool JsonInterface::ParseJson(std::string&& text, QuillonQueryResult& result, bool printNotFound)
{
    return parse(text, &text, result, printNotFound);
}

bool JsonInterface::parse(const std::string& text, std::string* release, QuillonQueryResult& result,
                          bool printNotFound)
{
    if (text.empty()) {
        KLOG(3) << "input Json string is empty.";
        return false;
    }
    AnswerTree tree;
    try {
        if (nestedTooDeep(text)) {
            throw pt::json_parser_error("nesting deeper than " + std::to_string(kMaxAnswerDepth) + " levels",
                                        std::string(), 0);
        }
        tree.read(text);
    } catch (const pt::json_parser_error& e) {
        KLOG(3) << "read json object error: " << e.what();
        return false;
    }
    // The tree holds its own copy: an answer of many thousand packages is
    // not kept twice while the records are made.
    if (release != nullptr) {
        std::string().swap(*release);
    }
    const Node& root = tree.root();
    result.setResultCode(requiredInt(tree, root, "ResultCode"));
    result.setMessage(requiredText(tree, root, "Message"));
    std::vector<QuillonPackage> packages;
    tree.forEachChild(requiredChild(tree, root, "Data"), [&](const Node& item) {
        QuillonPackage package;
        readPackageTexts(tree, item, package);
        package.protect = readProtect(tree, item);
        readPackageLists(tree, item, package.protect, package);
        packages.push_back(std::move(package));
    });
    result.setQuillonPackage(std::move(packages));
    reportFixIdsNotFound(tree, result, printNotFound);
    KLOG(3) << "successfully generate queryresult according to string of json structure.";
    return true;
}
