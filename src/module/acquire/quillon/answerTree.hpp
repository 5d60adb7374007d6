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
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class AnswerTree {
public:
    static const std::uint32_t kNone = 0xFFFFFFFFu;

    struct Node {
        std::string_view key;
        std::string_view data;
        std::uint32_t firstChild = kNone;
        std::uint32_t lastChild = kNone;
        std::uint32_t nextSibling = kNone;
    };

    // Reads text; throws the property tree's json_parser_error for text
    // its reader refuses, with its text.
    void read(const std::string& text);

    const Node& root() const { return nodes_.front(); }
    const Node& node(std::uint32_t index) const { return nodes_[index]; }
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

    // Used while reading: a new last child of parent (kNone: the root).
    std::uint32_t addNode(std::uint32_t parent, std::string_view key);
    void setData(std::uint32_t index, std::string_view data) { nodes_[index].data = data; }
    // Keeps a copy of text for the tree's lifetime.
    std::string_view own(std::string text);

private:
    bool readFast(const std::string& text);
    void readWithPropertyTree(const std::string& text);

    std::string buffer_;             // the text, strings decoded in place
    std::deque<std::string> owned_;  // texts copied from a property tree
    std::vector<Node> nodes_;
    bool inPlace_ = false;
};
