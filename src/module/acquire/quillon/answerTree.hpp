#pragma once

// The service's answer as a compact tree with the property tree's meaning:
// every value is text (numbers as written, literals as "true", "false",
// "null"), array elements have the empty key, members keep their order and
// a lookup by key finds the first of equal keys.
//
// Answers of many thousand packages are read with RapidJSON in place (one
// copy of the text, strings decoded into it, a flat node table), which is
// several times faster and smaller than the property tree. Text that reader
// refuses, or whose meaning could differ between the two readers, is read
// by the property tree's own JSON reader instead, so an answer is accepted
// or refused, and with what error, exactly as that reader decides.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class AnswerTree {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // A text of the tree: a place in its store, or (top bit of size set)
    // one of the literals "true", "false", "null". Offsets rather than
    // pointers keep a node at 24 bytes: answers have hundreds of thousands.
    struct Text {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    struct Node {
        Text key;
        Text data;
        std::uint32_t firstChild = kNone;
        std::uint32_t nextSibling = kNone;
    };

    // Reads text; throws the property tree's json_parser_error for text
    // its reader refuses, with its text.
    void read(const std::string& text);

    const Node& root() const { return nodes_.front(); }
    std::string_view key(const Node& node) const { return view(node.key); }
    std::string_view data(const Node& node) const { return view(node.data); }
    bool empty(const Node& parent) const { return parent.firstChild == kNone; }
    // The first child of parent with this key, or null.
    const Node* child(const Node& parent, std::string_view key) const;
    // True when the fast reader took the text (for tests and measurements).
    bool readInPlace() const { return inPlace_; }

    // Calls fn(child) for every child of parent in order.
    template <typename Fn>
    void forEachChild(const Node& parent, Fn fn) const
    {
        for (std::uint32_t i = parent.firstChild; i != kNone; i = nodes_[i].nextSibling) {
            fn(nodes_[i]);
        }
    }

    // Used while reading. A new last child of parent (kNone: the root);
    // lastOfParent is the parent's last child so far, kept by the caller.
    std::uint32_t addNode(std::uint32_t parent, std::uint32_t& lastOfParent, Text key);
    void setData(std::uint32_t index, Text data) { nodes_[index].data = data; }
    // A text inside the store, which in-place reading decodes into.
    Text inStore(const char* begin, std::size_t size) const;
    // Appends a copy of text to the store (only while the store is not
    // being read in place).
    Text own(std::string_view text);
    static Text literal(std::string_view which);

private:
    bool readFast(const std::string& text);
    void readWithPropertyTree(const std::string& text);
    std::string_view view(Text text) const;

    std::string store_;  // the text read in place, or the copied texts
    std::vector<Node> nodes_;
    bool inPlace_ = false;
};
