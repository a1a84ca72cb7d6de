// Plain-text layout of listings (TableFormatter) and of name-and-value reports (TextBlock).
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

// One table cell: the text form of a value (texts as they are, integers in decimal, floating-point
// numbers in their shortest form such as 1.5 or 2.0, booleans as True or False).
struct Cell {
    std::string text;

    Cell(std::string s) : text(std::move(s)) {}
    Cell(std::string_view s) : text(s) {}
    Cell(const char* s) : text(s) {}
    Cell(double d);
    template <std::integral T>
    Cell(T n) {
        if constexpr (std::same_as<T, bool>) {
            text = n ? "True" : "False";
        } else {
            text = std::to_string(n);
        }
    }
};

class TableFormatter {
  public:
    using CellRow = std::vector<Cell>;

    explicit TableFormatter(std::string title = {}, std::vector<std::string> colheaders = {},
                            bool noRowCount = false)
        : title(std::move(title)), colheaders(std::move(colheaders)), noRowCount(noRowCount) {}

    // Appends a row of cells; it counts towards the title's row count unless excludeFromCount.
    void addRow(CellRow row, bool excludeFromCount = false);
    // Appends a free text line between rows; it never counts.
    void addTextRow(std::string text);

    // Number of counted rows.
    int rowCount() const noexcept { return rowcount_; }

    // The finished table without a final line end. gutterwidth spaces separate columns; with 0 a tab
    // separates unpadded cells. Throws ValueError for a row with more cells than there are columns.
    std::string format(int gutterwidth = 2) const;

    std::string title;
    std::vector<std::string> colheaders;
    bool noRowCount;

  private:
    std::vector<std::variant<std::vector<std::string>, std::string>> rows_;
    int rowcount_ = 0;
};

// A report of names and values, built item by item. Empty values are left out; items can share a
// line.
class TextBlock {
  public:
    explicit TextBlock(std::string text = {}, bool ignoreZeros = false)
        : text_(std::move(text)), ignoreZeros_(ignoreZeros) {}

    // Appends "name value" unless the value is empty (absent counts as empty). A text value is
    // trimmed; under the zero rule (ignoreZeros, else the block's default) a text that reads as a
    // number is shown as that number ("007" as 7, "1.50" as 1.5) and left out when it is zero.
    // sameLine joins the current line with ", "; otherwise the item starts a new line, and an empty
    // item still ends the current line. A name ending in a line end puts the value on the next line.
    TextBlock& add(std::string_view name, std::optional<std::string> val, bool sameLine = false,
                   std::optional<bool> ignoreZeros = std::nullopt);
    TextBlock& add(std::string_view name, std::string_view val, bool sameLine = false,
                   std::optional<bool> ignoreZeros = std::nullopt);
    TextBlock& add(std::string_view name, const std::string& val, bool sameLine = false,
                   std::optional<bool> ignoreZeros = std::nullopt) {
        return add(name, std::string_view(val), sameLine, ignoreZeros);
    }
    TextBlock& add(std::string_view name, const char* val, bool sameLine = false,
                   std::optional<bool> ignoreZeros = std::nullopt) {
        return add(name, std::string_view(val ? val : ""), sameLine, ignoreZeros);
    }
    // Numbers are shown as they are and never fall under the zero rule.
    // (ignoreZeros is accepted so that every form of add takes the same arguments.)
    template <std::integral T>
    TextBlock& add(std::string_view name, T val, bool sameLine = false,
                   [[maybe_unused]] std::optional<bool> ignoreZeros = std::nullopt) {
        return addShown(name, std::to_string(val), sameLine);
    }
    TextBlock& add(std::string_view name, double val, bool sameLine = false,
                   std::optional<bool> ignoreZeros = std::nullopt);
    // A flag would otherwise be shown as a number; say what it means instead.
    TextBlock& add(std::string_view name, bool val, bool sameLine = false,
                   std::optional<bool> ignoreZeros = std::nullopt) = delete;

    // Appends text unchanged.
    TextBlock& operator+=(std::string_view text) {
        text_ += text;
        return *this;
    }
    friend TextBlock operator+(TextBlock block, std::string_view text) {
        block += text;
        return block;
    }

    const std::string& text() const noexcept { return text_; }
    bool ignoreZeros() const noexcept { return ignoreZeros_; }

  private:
    TextBlock& addShown(std::string_view name, std::string shown, bool sameLine);

    std::string text_;
    bool ignoreZeros_;
};

}  // namespace orvane
