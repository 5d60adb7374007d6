// The layout of the commands' -h texts: paragraphs and two-column rows
// broken between words so that every line fits a terminal of 80 columns.
#pragma once

#include <cstddef>
#include <string>

namespace zvcli {

constexpr std::size_t kHelpWidth = 80;

// text's words, joined by single spaces and broken into lines of at most
// width columns (a word longer than that stands alone on its line). A line
// break in text is kept.
std::string helpParagraph(const std::string& text, std::size_t width = kHelpWidth);

// "  left" and help beside it from column on; help's further lines start at
// column too. A left side that reaches column puts help on the next line.
std::string helpRow(const std::string& left, const std::string& help, std::size_t column,
                    std::size_t width = kHelpWidth);

}  // namespace zvcli
