// The sysop's manual as the plain text a DOS screen shows: the Markdown of
// docs/MANUAL.md turned into lines of at most 79 characters (TYPE, MORE and
// EDIT wrap anything longer), with no markup left. Headings are underlined,
// paragraphs and list items are filled to the width, code blocks are
// indented as they stand, and a table becomes aligned columns when it fits,
// else one block per row.
#ifndef TOOLS_MANUALTEXT_H
#define TOOLS_MANUALTEXT_H

#include <stddef.h>

#include <algorithm>

#include <string>
#include <vector>

enum { MANUAL_TEXT_WIDTH = 79 };

// Characters, not bytes: the source is UTF-8 and the archive holds one byte
// per character (code page 437).
inline size_t ManualWidth(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) n++;
    return n;
}

// Inline markup gone: code spans keep their text, strong emphasis its words.
inline std::string ManualPlain(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '`') continue;
        if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '*') {
            i++;
            continue;
        }
        out += s[i];
    }
    return out;
}

inline std::string ManualTrim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Words filled into lines of `width`: the first line starts with `first`,
// the others with `rest` (indents or a list marker). A word longer than a
// line stands alone on its line, and the caller's width check reports it.
inline void ManualFill(const std::string& text, const std::string& first, const std::string& rest,
                       size_t width, std::vector<std::string>* lines) {
    std::string line = first;
    bool empty = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t b = text.find_first_not_of(' ', at);
        if (b == std::string::npos) break;
        // Only a single blank breaks: two blanks belong to the text, as in
        // a message the door shows with two blanks in it.
        size_t e = b;
        while (e < text.size() && !(text[e] == ' ' && (e + 1 == text.size() || text[e + 1] != ' '))) e++;
        std::string word = text.substr(b, e - b);
        at = e;
        if (!empty && ManualWidth(line) + 1 + ManualWidth(word) > width) {
            lines->push_back(line);
            line = rest;
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    if (!empty || lines->empty() || first != rest) lines->push_back(line);
}

inline std::string ManualRightTrim(const std::string& s) {
    size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? "" : s.substr(0, e + 1);
}

inline std::vector<std::string> ManualCells(const std::string& row) {
    std::vector<std::string> cells;
    std::string t = ManualTrim(row);
    if (!t.empty() && t[0] == '|') t.erase(0, 1);
    if (!t.empty() && t.back() == '|') t.pop_back();
    size_t at = 0;
    for (;;) {
        size_t bar = t.find('|', at);
        cells.push_back(ManualPlain(ManualTrim(t.substr(at, bar == std::string::npos ? std::string::npos : bar - at))));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return cells;
}

inline std::string ManualPad(const std::string& s, size_t width) {
    size_t w = ManualWidth(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

// Aligned columns when every row fits as it stands, or when only the last
// column needs filling and the ones before it leave it 30 characters;
// otherwise each row is a block: its first cell, then "Heading: cell" for
// the others (or the plain cell under a two-column table's row).
inline void ManualTable(const std::vector<std::vector<std::string>>& rows, std::vector<std::string>* out) {
    const std::string indent = "  ", gap = "  ";
    size_t columns = rows[0].size();
    std::vector<size_t> widths(columns, 0);
    for (const auto& r : rows)
        for (size_t c = 0; c < columns && c < r.size(); c++) widths[c] = std::max(widths[c], ManualWidth(r[c]));
    size_t lead = indent.size();
    for (size_t c = 0; c + 1 < columns; c++) lead += widths[c] + gap.size();
    bool fits = lead + widths[columns - 1] <= MANUAL_TEXT_WIDTH;
    if (fits || (columns > 1 && lead + 30 <= MANUAL_TEXT_WIDTH)) {
        for (size_t i = 0; i < rows.size(); i++) {
            std::string head = indent;
            for (size_t c = 0; c + 1 < columns; c++) head += ManualPad(c < rows[i].size() ? rows[i][c] : "", widths[c]) + gap;
            std::string last = columns - 1 < rows[i].size() ? rows[i][columns - 1] : "";
            size_t before = out->size();
            ManualFill(last, head, std::string(lead, ' '), MANUAL_TEXT_WIDTH, out);
            for (size_t k = before; k < out->size(); k++) (*out)[k] = ManualRightTrim((*out)[k]);
            if (i == 0) {
                std::string rule = indent;
                for (size_t c = 0; c < columns; c++) rule += std::string(c + 1 < columns ? widths[c] : std::min(widths[c], MANUAL_TEXT_WIDTH - lead), '-') + (c + 1 < columns ? gap : "");
                out->push_back(rule);
            }
        }
        return;
    }
    size_t labelWidth = 0;
    for (size_t c = 1; c < columns; c++) labelWidth = std::max(labelWidth, ManualWidth(rows[0][c]) + 1);
    for (size_t i = 1; i < rows.size(); i++) {
        const auto& r = rows[i];
        if (i > 1) out->push_back("");
        ManualFill(r.empty() ? "" : r[0], indent, indent + "  ", MANUAL_TEXT_WIDTH, out);
        for (size_t c = 1; c < columns; c++) {
            std::string cell = c < r.size() ? r[c] : "";
            if (columns == 2) {
                ManualFill(cell, "      ", "      ", MANUAL_TEXT_WIDTH, out);
            } else {
                std::string label = "      " + ManualPad(rows[0][c] + ":", labelWidth) + " ";
                ManualFill(cell, label, std::string(ManualWidth(label), ' '), MANUAL_TEXT_WIDTH, out);
            }
        }
    }
}

inline bool ManualIsListItem(const std::string& line, size_t* markerEnd) {
    size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    if (line.compare(i, 2, "- ") == 0) {
        *markerEnd = i + 2;
        return true;
    }
    size_t d = i;
    while (d < line.size() && line[d] >= '0' && line[d] <= '9') d++;
    if (d > i && d + 1 < line.size() && line[d] == '.' && line[d + 1] == ' ') {
        *markerEnd = d + 2;
        return true;
    }
    return false;
}

// The text, and in *tooWide the source line numbers (from 1) of what still
// came out wider than the screen (code lines, words that cannot be broken).
inline std::string ManualToText(const std::string& markdown, std::vector<int>* tooWide) {
    std::vector<std::string> src;
    size_t at = 0;
    while (at <= markdown.size()) {
        size_t nl = markdown.find('\n', at);
        std::string line = markdown.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        src.push_back(line);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    if (!src.empty() && src.back().empty()) src.pop_back();

    std::vector<std::string> out;
    std::vector<int> origin;   // the source line each output line came from
    auto from = [&](int line) {
        while (origin.size() < out.size()) origin.push_back(line);
    };
    auto blank = [&](int line) {
        if (!out.empty() && !out.back().empty()) out.push_back("");
        from(line);
    };
    for (size_t i = 0; i < src.size();) {
        const std::string& line = src[i];
        int number = (int)i + 1;
        std::string t = ManualTrim(line);
        if (t.empty()) {
            blank(number);
            i++;
        } else if (t.compare(0, 3, "```") == 0) {
            for (i++; i < src.size() && ManualTrim(src[i]).compare(0, 3, "```") != 0; i++) {
                out.push_back(src[i].empty() ? "" : "    " + src[i]);
                from((int)i + 1);
            }
            i++;
        } else if (t[0] == '#') {
            size_t level = t.find_first_not_of('#');
            std::string title = ManualPlain(ManualTrim(t.substr(level)));
            blank(number);
            if (level == 1 && !out.empty()) out.push_back("");
            out.push_back(title);
            out.push_back(std::string(ManualWidth(title), level == 1 ? '=' : level == 2 ? '-' : '~'));
            out.push_back("");
            from(number);
            i++;
        } else if (t[0] == '|') {
            std::vector<std::vector<std::string>> rows;
            for (; i < src.size() && ManualTrim(src[i]).compare(0, 1, "|") == 0; i++) {
                std::vector<std::string> cells = ManualCells(src[i]);
                bool rule = true;
                for (const std::string& c : cells) rule = rule && c.find_first_not_of("-: ") == std::string::npos;
                if (!rule) rows.push_back(cells);
            }
            ManualTable(rows, &out);
            from(number);
        } else {
            size_t markerEnd = 0;
            bool item = ManualIsListItem(line, &markerEnd);
            std::string first = line.substr(0, item ? markerEnd : line.find_first_not_of(' '));
            std::string text = ManualPlain(item ? line.substr(markerEnd) : t);
            size_t dummy;
            for (i++; i < src.size(); i++) {
                std::string n = ManualTrim(src[i]);
                if (n.empty() || n[0] == '|' || n[0] == '#' || n.compare(0, 3, "```") == 0 || ManualIsListItem(src[i], &dummy))
                    break;
                text += " " + ManualPlain(n);
            }
            ManualFill(text, first, std::string(ManualWidth(first), ' '), MANUAL_TEXT_WIDTH, &out);
            from(number);
        }
    }
    while (!out.empty() && out.back().empty()) {
        out.pop_back();
        origin.pop_back();
    }
    std::string text;
    for (size_t k = 0; k < out.size(); k++) {
        if (ManualWidth(out[k]) > MANUAL_TEXT_WIDTH && tooWide) tooWide->push_back(origin[k]);
        text += out[k] + "\n";
    }
    return text;
}

#endif
