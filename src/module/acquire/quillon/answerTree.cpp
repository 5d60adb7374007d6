#include "answerTree.hpp"

#include <cstring>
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

// Builds the node table from RapidJSON's events. Strings and numbers are
// views into the reader's buffer, which in-place reading leaves valid.
class InPlaceBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, InPlaceBuilder> {
public:
    explicit InPlaceBuilder(AnswerTree& tree) : tree_(tree) {}

    bool Null() { return leaf("null"); }
    bool Bool(bool value) { return leaf(value ? "true" : "false"); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return leaf(view(text, length, copy));
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return !hasDecodedSurrogate(text, length) && leaf(view(text, length, copy));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy)
    {
        if (hasDecodedSurrogate(text, length)) {
            return false;
        }
        key_ = view(text, length, copy);
        return true;
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    struct Open {
        Index node;
        bool object;
    };

    std::string_view view(const char* text, rapidjson::SizeType length, bool copy)
    {
        std::string_view value(text, length);
        return copy ? tree_.own(std::string(value)) : value;
    }

    Index add()
    {
        if (open_.empty()) {
            return tree_.addNode(AnswerTree::kNone, std::string_view());
        }
        const Open& parent = open_.back();
        return tree_.addNode(parent.node, parent.object ? key_ : std::string_view());
    }
    bool leaf(std::string_view data)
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
        open_.push_back(Open{add(), object});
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
    std::string_view key_;
};

// Copies a property tree without recursion (depth is the answer's).
void copyPropertyTree(const pt::ptree& from, AnswerTree& to)
{
    struct Pending {
        const pt::ptree* tree;
        Index parent;
        std::string_view key;
    };
    std::vector<Pending> stack{Pending{&from, AnswerTree::kNone, std::string_view()}};
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        const Index index = to.addNode(item.parent, item.key);
        to.setData(index, to.own(item.tree->data()));
        // Pushed in reverse so that children are added in their order.
        for (auto it = item.tree->rbegin(); it != item.tree->rend(); ++it) {
            stack.push_back(Pending{&it->second, index, to.own(it->first)});
        }
    }
}

}  // namespace

std::uint32_t AnswerTree::addNode(std::uint32_t parent, std::string_view key)
{
    const Index index = static_cast<Index>(nodes_.size());
    nodes_.emplace_back();
    nodes_.back().key = key;
    if (parent != kNone) {
        Node& owner = nodes_[parent];
        if (owner.lastChild == kNone) {
            owner.firstChild = index;
        } else {
            nodes_[owner.lastChild].nextSibling = index;
        }
        owner.lastChild = index;
    }
    return index;
}

std::string_view AnswerTree::own(std::string text)
{
    owned_.push_back(std::move(text));
    return owned_.back();
}

const AnswerTree::Node* AnswerTree::child(const Node& parent, std::string_view key) const
{
    for (Index i = parent.firstChild; i != kNone; i = nodes_[i].nextSibling) {
        if (nodes_[i].key == key) {
            return &nodes_[i];
        }
    }
    return nullptr;
}

bool AnswerTree::readFast(const std::string& text)
{
    // In-place reading stops at a NUL byte, which the property tree would
    // refuse as garbage.
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    // The UTF-8 check of this release reads up to three bytes past a lead
    // byte before it judges them, past the end of a cut sequence; the spare
    // NULs keep those reads inside the buffer (and fail the check).
    buffer_.reserve(text.size() + 4);
    buffer_.assign(text);
    buffer_.append(3, '\0');
    nodes_.clear();
    // Real answers hold about one node per 30 bytes.
    nodes_.reserve(text.size() / 32 + 1);
    InPlaceBuilder builder(*this);
    rapidjson::InsituStringStream stream(&buffer_[0]);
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
    buffer_.clear();
    owned_.clear();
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
