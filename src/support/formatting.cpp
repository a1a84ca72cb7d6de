/*
 * Lays out plain-text tables and name-and-value reports. TableFormatter stores rows as cell texts
 * or free text lines and, in format, measures column widths over headers and all cell rows before
 * it pads and joins them. TextBlock builds its text item by item: each add form turns its value
 * into a shown string (text values optionally pass the zero rule) and hands it to addShown, which
 * decides separators and leaves out empty values.
 */
#include "support/formatting.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "support/errors.h"
#include "support/text.h"
#include "support/unicode.h"
#include "support/utils.h"

namespace orvane {

namespace {

// The zero rule: a text that reads as a number is shown as that number, or as nothing when it is zero.
// A text containing "." is read as a floating-point number, a text of digits only as an integer;
// a text that reads as neither stays as it is.
std::string applyZeroRule(std::string value) {
    if (value.find('.') != std::string::npos) {
        std::string_view s = value;
        // std::from_chars rejects a leading '+', so one is removed first.
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        double d = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        // A second sign ("+-1.5") is not a number.
        bool signOk = s.empty() || value.front() != '+' || s.front() != '-';
        if (ec == std::errc() && end == s.data() + s.size() && signOk && !s.empty()) {
            // "1.50" becomes floatRepr(1.5), and "0.0" or "-0.0" becomes empty.
            return d == 0.0 ? std::string() : floatRepr(d);
        }
        // A text such as "1.2.3" or "v1.0" does not parse fully and stays unchanged.
        return value;
    }
    if (!value.empty() &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Read as an integer of any size: leading zeros go, and all zeros is zero.
        std::size_t first = value.find_first_not_of('0');
        // "007" becomes "7" and "000" becomes empty. Working on the digits avoids any overflow of
        // an integer type.
        return first == std::string::npos ? std::string() : value.substr(first);
    }
    return value;
}

}  // namespace

Cell::Cell(double d) : text(floatRepr(d)) {}

void TableFormatter::addRow(CellRow row, bool excludeFromCount) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (auto& c : row) cells.push_back(std::move(c.text));
    rows_.emplace_back(std::move(cells));
    // Excluded rows still appear and still widen columns, but the title count skips them.
    if (!excludeFromCount) ++rowcount_;
}

void TableFormatter::addTextRow(std::string text) {
    rows_.emplace_back(std::move(text));
}

std::string TableFormatter::format(int gutterwidth) const {
    // A titled table with no rows renders as "title: 0".
    if (rows_.empty()) return title.empty() ? std::string() : title + ": 0";

    std::vector<std::size_t> widths;
    if (!colheaders.empty()) {
        for (const auto& h : colheaders) widths.push_back(displayWidth(h));
    } else {
        const auto* first = std::get_if<std::vector<std::string>>(&rows_.front());
        // Without headers the first row sets the column count, so it must be a row of cells.
        if (!first) throw ValueError("A table without column headers must start with a row of cells");
        for (const auto& c : *first) widths.push_back(displayWidth(c));
    }
    for (const auto& row : rows_) {
        const auto* cells = std::get_if<std::vector<std::string>>(&row);
        if (!cells) continue;
        // Rows may have fewer cells than columns; only extra cells are an error.
        if (cells->size() > widths.size()) {
            throw ValueError(fmt::format("Table row has {} cells but the table has {} columns", cells->size(),
                                         widths.size()));
        }
        for (std::size_t i = 0; i < cells->size(); ++i)
            widths[i] = std::max(widths[i], displayWidth((*cells)[i]));
    }

    const std::string gutter =
        gutterwidth > 0 ? std::string(static_cast<std::size_t>(gutterwidth), ' ') : "\t";
    std::vector<std::string> lines;
    std::string margin;
    if (!title.empty()) {
        lines.push_back(noRowCount ? title + ":" : fmt::format("{} ({}):", title, rowcount_));
        // A title indents every following line by four spaces.
        margin = "    ";
    }
    auto cellLine = [&](const std::vector<std::string>& cells) {
        std::string line = margin;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) line += gutter;
            line += cells[i];
            // Every cell is padded to its column width; the padding after the last cell is cut by
            // the rstrip below.
            if (gutterwidth > 0) line.append(widths[i] - std::min(widths[i], displayWidth(cells[i])), ' ');
        }
        return std::string(rstripView(line));
    };
    if (!colheaders.empty()) lines.push_back(cellLine(colheaders));
    for (const auto& row : rows_) {
        if (const auto* cells = std::get_if<std::vector<std::string>>(&row)) {
            lines.push_back(cellLine(*cells));
        } else {
            // Free text rows sit four spaces deeper than cell rows and never affect widths.
            lines.push_back(margin + "    " + std::string(rstripView(std::get<std::string>(row))));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return std::string(rstripView(out));
}

TextBlock& TextBlock::add(std::string_view name, std::optional<std::string> val, bool sameLine,
                          std::optional<bool> ignoreZeros) {
    return add(name, val ? std::string_view(*val) : std::string_view(), sameLine, ignoreZeros);
}

TextBlock& TextBlock::add(std::string_view name, std::string_view val, bool sameLine,
                          std::optional<bool> ignoreZeros) {
    std::string value(stripView(val));
    if (ignoreZeros.value_or(ignoreZeros_)) value = applyZeroRule(std::move(value));
    return addShown(name, std::move(value), sameLine);
}

// The ignoreZeros argument is unused: a double is always shown, so 0.0 appears as floatRepr(0.0).
TextBlock& TextBlock::add(std::string_view name, double val, bool sameLine, std::optional<bool>) {
    return addShown(name, floatRepr(val), sameLine);
}

TextBlock& TextBlock::addShown(std::string_view name, std::string shown, bool sameLine) {
    std::string_view value = stripView(shown);
    const bool endsWithLine = !text_.empty() && text_.back() == '\n';
    // An empty value adds no item, but without sameLine it still ends the current line, so the
    // next item starts fresh.
    if (value.empty()) {
        if (!sameLine && !endsWithLine) text_ += '\n';
        return *this;
    }
    if (!text_.empty()) {
        if (sameLine && !endsWithLine) {
            text_ += ", ";
        } else if (!endsWithLine) {
            text_ += '\n';
        }
    }
    text_ += name;
    // A name ending in '\n' gets no space, so the value begins the next line.
    if (name.empty() || name.back() != '\n') text_ += ' ';
    text_ += value;
    return *this;
}

}  // namespace orvane
