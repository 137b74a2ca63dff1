// The caller's screen as a real terminal emulator (libvterm) draws the
// bytes the door sent, in three profiles: libvterm as it is (xterm-like: a
// form feed is a line feed, ESC[2J leaves the cursor where it is, the wrap
// at column 80 waits for the next character), with automatic wrap off, and
// the ANSI-BBS terminal the door was first written for (a form feed clears
// and homes, ESC[2J homes), modelled by the sequences that do the same on
// libvterm. Each on the common 80 by 24 screen and on 80 by 25: the door
// shares 23 rows with the sysop, so once the output has scrolled, the
// caller's bottom rows are the sysop's rows 1 to 23 and the rows above
// them hold what scrolled off the sysop's window.
#ifndef TESTS_SUPPORT_VTERM_CALLER_H
#define TESTS_SUPPORT_VTERM_CALLER_H

#include "platform/sim/bios.h"
#include "platform/sim/frontend/video_terminal.h"
#include "platform/sim/serial.h"

#include <vterm.h>

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace vtcaller {

enum Kind { XTERM, XTERM_NO_WRAP, ANSI_BBS };
struct Profile {
    Kind kind;
    int rows;   // the caller's screen height
};
const Profile kProfiles[] = {{XTERM, 24}, {XTERM_NO_WRAP, 24}, {ANSI_BBS, 24},
                             {XTERM, 25}, {XTERM_NO_WRAP, 25}, {ANSI_BBS, 25}};
inline std::string ProfileName(Profile p) {
    return std::string(p.kind == XTERM           ? "libvterm"
                       : p.kind == XTERM_NO_WRAP ? "libvterm, auto-wrap off"
                                                 : "ANSI-BBS") +
           ", 80x" + std::to_string(p.rows);
}

inline std::string AsAnsiBbs(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == 12) {
            out += "\x1b[2J\x1b[H";
        } else if (bytes.compare(i, 4, "\x1b[2J") == 0) {
            out += "\x1b[2J\x1b[H";
            i += 3;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

// The door sends the PC character set; the terminal shows those glyphs.
inline std::string Cp437ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += (char)c;
            continue;
        }
        uint32_t u = SimCp437ToUnicode(c);
        if (u < 0x800) {
            out += (char)(0xC0 | (u >> 6));
        } else {
            out += (char)(0xE0 | (u >> 12));
            out += (char)(0x80 | ((u >> 6) & 0x3F));
        }
        out += (char)(0x80 | (u & 0x3F));
    }
    return out;
}

struct View {
    std::vector<std::string> rows;   // every row of the screen, 80 PC characters each
    int row = 0, col = 0;            // the cursor, 1-based
};

inline View Render(Profile profile, const std::string& bytes) {
    const int kRows = profile.rows, kCols = 80;
    VTerm* vt = vterm_new(kRows, kCols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    std::string feed = profile.kind == ANSI_BBS ? AsAnsiBbs(bytes) : bytes;
    if (profile.kind == XTERM_NO_WRAP) feed = "\x1b[?7l" + feed;
    feed = Cp437ToUtf8(feed);
    vterm_input_write(vt, feed.data(), feed.size());
    View v;
    for (int r = 0; r < kRows; r++) {
        std::string row;
        for (int c = 0; c < kCols; c++) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            uint32_t u = cell.chars[0];
            int ch = u == 0 ? ' ' : u < 0x80 ? (int)u : SimUnicodeToCp437(u);
            row += (char)(ch < 0 ? '?' : ch);
        }
        v.rows.push_back(row);
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    v.row = cursor.row + 1;
    v.col = cursor.col + 1;
    vterm_free(vt);
    return v;
}

// "" when the sysop's rows 1 to 23 (rows) and cursor stand on the caller's
// screen, else both screens side by side (expected | rendered) and the
// cursors. The caller's screen may be ahead of the sysop's window by the
// rows it has more (a 24-row screen scrolls a line later than the window):
// the cursor row tells by how many, and the 23 rows below that must match.
inline std::string Diff(const std::vector<std::string>& rows, int row, int col, const View& v) {
    int ahead = v.row - row;
    int most = (int)v.rows.size() - (int)rows.size();
    bool same = ahead >= 0 && ahead <= most && col == v.col;
    for (size_t r = 0; same && r < rows.size(); r++) same = rows[r] == v.rows[r + ahead];
    if (same) return "";
    if (ahead < 0 || ahead > most) ahead = 0;
    std::string out;
    for (size_t r = 0; r < rows.size(); r++) out += rows[r] + "|" + v.rows[r + ahead] + "\n";
    out += "cursor " + std::to_string(row) + "," + std::to_string(col) + " | " + std::to_string(v.row) + "," +
           std::to_string(v.col) + " (the caller's screen " + std::to_string(v.row - row) + " rows ahead)\n";
    return out;
}

// The sysop's side of a look, taken in a run's child: rows 1 to 23, the
// cursor, and how many bytes the caller on COM1 had been sent by then; and
// a run's looks as one blob for the parent.
struct LocalView {
    std::vector<std::string> rows;
    int row = 0, col = 0;
    size_t sent = 0;
};

inline LocalView TakeLocalView() {
    LocalView v;
    for (int r = 1; r <= 23; r++) v.rows.push_back(SimScreenRow(r));
    SimVideoCursor(&v.row, &v.col);
    v.sent = SimLineSent(1).size();
    return v;
}

inline std::string EncodeViews(const std::vector<LocalView>& views) {
    std::string out;
    for (const LocalView& v : views) {
        out += std::to_string(v.row) + " " + std::to_string(v.col) + " " + std::to_string(v.sent) + "\n";
        for (const std::string& r : v.rows) out += r;
    }
    return out;
}

inline std::vector<LocalView> DecodeViews(const std::string& blob) {
    std::vector<LocalView> views;
    size_t at = 0;
    while (at < blob.size()) {
        size_t end = blob.find('\n', at);
        LocalView v;
        sscanf(blob.substr(at, end - at).c_str(), "%d %d %zu", &v.row, &v.col, &v.sent);
        at = end + 1;
        for (int r = 0; r < 23; r++, at += 80) v.rows.push_back(blob.substr(at, 80));
        views.push_back(v);
    }
    return views;
}

}  // namespace vtcaller

#endif
