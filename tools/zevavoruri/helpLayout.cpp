#include "helpLayout.hpp"

#include <sstream>
#include <vector>

namespace zvcli {

namespace {

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// The words of one line of text, each output line indent columns in and the
// first one starting at column first (what is left of it already used).
std::string fill(const std::string& text, std::size_t first, std::size_t indent, std::size_t width)
{
    std::string out;
    std::size_t used = first;
    bool lineStart = true;
    for (const std::string& word : words(text)) {
        if (!lineStart && used + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            used = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
        lineStart = false;
    }
    return out;
}

}  // namespace

std::string helpParagraph(const std::string& text, std::size_t width)
{
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) out += fill(line, 0, 0, width) + "\n";
    return out;
}

std::string helpRow(const std::string& left, const std::string& help, std::size_t column, std::size_t width)
{
    std::string out = "  " + left;
    if (out.size() + 1 > column) {
        out += "\n" + std::string(column, ' ');
    } else {
        out += std::string(column - out.size(), ' ');
    }
    return out + fill(help, column, column, width) + "\n";
}

}  // namespace zvcli
