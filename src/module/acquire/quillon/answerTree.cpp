#include "answerTree.hpp"

#include <cstring>
#include <stdexcept>
#include <sstream>
#include <utility>

// Quiet the deprecation note of the parser's old bind header.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <rapidjson/reader.h>

namespace pt = boost::property_tree;

namespace {

using Index = std::uint32_t;

// RapidJSON decodes a lone low surrogate escape (\uDC00) to the bytes ED B0
// 80, where the property tree refuses the text; a valid pair never gives ED
// with a byte from A0 up, and RapidJSON refuses such bytes in raw input.
bool hasDecodedSurrogate(const char* text, std::size_t length)
{
    const char* end = text + length;
    for (const char* at = text; at < end;) {
        const void* hit = std::memchr(at, 0xED, static_cast<std::size_t>(end - at));
        if (hit == nullptr) {
            return false;
        }
        const char* p = static_cast<const char*>(hit);
        if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) {
            return true;
        }
        at = p + 1;
    }
    return false;
}

// Builds the node table from RapidJSON's events. Strings and numbers stay
// where in-place reading decoded them, in the tree's store.
class InPlaceBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, InPlaceBuilder> {
public:
    explicit InPlaceBuilder(AnswerTree& tree) : tree_(tree) {}

    bool Null() { return leaf(AnswerTree::literal("null")); }
    bool Bool(bool value) { return leaf(AnswerTree::literal(value ? "true" : "false")); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        // A copied text (never made when reading in place) has no place in
        // the store: the other reader takes the answer.
        return !copy && leaf(tree_.inStore(text, length));
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return !copy && !hasDecodedSurrogate(text, length) && leaf(tree_.inStore(text, length));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy)
    {
        if (copy || hasDecodedSurrogate(text, length)) {
            return false;
        }
        key_ = tree_.inStore(text, length);
        return true;
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    struct Open {
        Index node;
        Index lastChild;
        bool object;
    };

    Index add()
    {
        if (open_.empty()) {
            Index none = AnswerTree::kNone;
            return tree_.addNode(AnswerTree::kNone, none, AnswerTree::Text());
        }
        Open& parent = open_.back();
        return tree_.addNode(parent.node, parent.lastChild, parent.object ? key_ : AnswerTree::Text());
    }
    bool leaf(AnswerTree::Text data)
    {
        tree_.setData(add(), data);
        return true;
    }
    bool open(bool object)
    {
        // The reader descends recursively; deeper text goes to the other
        // reader, whose caller bounds the depth.
        if (open_.size() >= kMaxDepth) {
            return false;
        }
        const Index node = add();
        open_.push_back(Open{node, AnswerTree::kNone, object});
        return true;
    }
    bool close()
    {
        open_.pop_back();
        return true;
    }

    static const std::size_t kMaxDepth = 512;

    AnswerTree& tree_;
    std::vector<Open> open_;
    AnswerTree::Text key_;
};

// Copies a property tree without recursion (depth is the answer's).
void copyPropertyTree(const pt::ptree& from, AnswerTree& to)
{
    struct Pending {
        const pt::ptree* tree;
        Index parent;
        AnswerTree::Text key;
    };
    std::vector<Index> lastChild;  // per node added, its last child so far
    std::vector<Pending> stack{Pending{&from, AnswerTree::kNone, AnswerTree::Text()}};
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        Index none = AnswerTree::kNone;
        const Index index = to.addNode(item.parent, item.parent == AnswerTree::kNone ? none : lastChild[item.parent],
                                       item.key);
        lastChild.push_back(AnswerTree::kNone);
        to.setData(index, to.own(item.tree->data()));
        // Pushed in reverse so that children are added in their order.
        for (auto it = item.tree->rbegin(); it != item.tree->rend(); ++it) {
            stack.push_back(Pending{&it->second, index, to.own(it->first)});
        }
    }
}

const char kLiterals[] = "truefalsenull";
const std::uint32_t kLiteralFlag = 0x80000000u;

}  // namespace

std::uint32_t AnswerTree::addNode(std::uint32_t parent, std::uint32_t& lastOfParent, Text key)
{
    const Index index = static_cast<Index>(nodes_.size());
    nodes_.emplace_back();
    nodes_.back().key = key;
    if (parent != kNone) {
        if (lastOfParent == kNone) {
            nodes_[parent].firstChild = index;
        } else {
            nodes_[lastOfParent].nextSibling = index;
        }
        lastOfParent = index;
    }
    return index;
}

AnswerTree::Text AnswerTree::inStore(const char* begin, std::size_t size) const
{
    Text text;
    text.offset = static_cast<std::uint32_t>(begin - store_.data());
    text.size = static_cast<std::uint32_t>(size);
    return text;
}

AnswerTree::Text AnswerTree::own(std::string_view value)
{
    if (store_.size() + value.size() >= kLiteralFlag) {
        throw std::length_error("answer texts beyond 2 GiB");
    }
    Text text;
    text.offset = static_cast<std::uint32_t>(store_.size());
    text.size = static_cast<std::uint32_t>(value.size());
    store_.append(value.data(), value.size());
    return text;
}

AnswerTree::Text AnswerTree::literal(std::string_view which)
{
    const std::string_view all(kLiterals);
    Text text;
    text.offset = static_cast<std::uint32_t>(all.find(which));
    text.size = static_cast<std::uint32_t>(which.size()) | kLiteralFlag;
    return text;
}

std::string_view AnswerTree::view(Text text) const
{
    if ((text.size & kLiteralFlag) != 0) {
        return std::string_view(kLiterals + text.offset, text.size & ~kLiteralFlag);
    }
    return std::string_view(store_.data() + text.offset, text.size);
}

const AnswerTree::Node* AnswerTree::child(const Node& parent, std::string_view key) const
{
    for (Index i = parent.firstChild; i != kNone; i = nodes_[i].nextSibling) {
        if (view(nodes_[i].key) == key) {
            return &nodes_[i];
        }
    }
    return nullptr;
}

bool AnswerTree::readFast(const std::string& text)
{
    // In-place reading stops at a NUL byte, which the property tree would
    // refuse as garbage; offsets of 31 bits address the store.
    if (text.find('\0') != std::string::npos || text.size() >= kLiteralFlag - 4) {
        return false;
    }
    // The UTF-8 check of this release reads up to three bytes past a lead
    // byte before it judges them, past the end of a cut sequence; the spare
    // NULs keep those reads inside the buffer (and fail the check).
    store_.reserve(text.size() + 4);
    store_.assign(text);
    store_.append(3, '\0');
    nodes_.clear();
    // Real answers hold about one node per 30 bytes.
    nodes_.reserve(text.size() / 32 + 1);
    InPlaceBuilder builder(*this);
    rapidjson::InsituStringStream stream(&store_[0]);
    rapidjson::Reader reader;
    // Recursive, not iterative: in place and recursive, the reader never
    // uses its own stack, whose first push in this release offsets a null
    // pointer.
    constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseNumbersAsStringsFlag;
    return !reader.Parse<kFlags>(stream, builder).IsError() && !nodes_.empty();
}

void AnswerTree::readWithPropertyTree(const std::string& text)
{
    std::string().swap(store_);
    nodes_.clear();
    pt::ptree tree;
    std::istringstream stream(text);
    pt::read_json(stream, tree);
    copyPropertyTree(tree, *this);
}

void AnswerTree::read(const std::string& text)
{
    inPlace_ = readFast(text);
    if (!inPlace_) {
        readWithPropertyTree(text);
    }
}
