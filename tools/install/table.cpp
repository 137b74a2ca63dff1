/*
 * Turns the bytes of a node status file into printable text. InstallShow finds and reads the file
 * and hands its bytes to InstallShowTable, which copies out one record at a time, prints its row
 * and passes the unread part of its ring on to be escaped and wrapped. Apart from InstallShow, the
 * code works on memory alone.
 */
#include "tools/install/table.h"

#include "tools/install/files.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

enum { INSTALL_TABLE_WIDTH = 79, INSTALL_NAME_COLUMN = 30 };

std::string InstallStatusText(int status) {
    if (status >= 0 && status < NS_COUNT) return NodeStatusText[status];
    return "(status " + std::to_string(status) + ")";
}

// Equal indexes mean an empty ring. Both are checked first, since the wrapping index would never
// meet a head outside the ring and the loop would not end; *valid tells that case from an empty
// ring, as both return no text.
std::string InstallUnread(const WHOSONDATA& r, bool* valid) {
    *valid = r.messageHead < WHOSON_RING_SIZE && r.messageTail < WHOSON_RING_SIZE;
    std::string text;
    if (!*valid) return text;
    for (unsigned i = r.messageTail; i != r.messageHead; i = (i + 1) % WHOSON_RING_SIZE)
        text += (char)r.messageRing[i];
    return text;
}

// A name that fills the whole field has no closing zero, so the field's size bounds the length.
std::string InstallName(const WHOSONDATA& r) {
    return std::string(r.userName, strnlen(r.userName, WHOSON_NAME_SIZE));
}

std::string InstallEscapedByte(unsigned char c) {
    if (c == '\n') return "\\n";
    if (c == '\r') return "\\r";
    if (c == '\\') return "\\\\";
    if (c >= 0x20 && c < 0x7F) return std::string(1, (char)c);
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    return hex;
}

std::string InstallEscaped(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) out += InstallEscapedByte(c);
    return out;
}

void InstallAppendUnread(const std::string& unread, std::string* out) {
    const std::string first = "      unread: ", rest(first.size() + 1, ' ');
    size_t at = 0;
    while (at < unread.size()) {
        size_t end = unread.find('\n', at);
        end = end == std::string::npos ? unread.size() : end + 1;
        std::string line = first + "\"";
        for (size_t i = at; i < end; i++) {
            std::string unit = InstallEscapedByte((unsigned char)unread[i]);
            // One column stays free for the closing quote: 15 characters of lead and 63 of text
            // make 78, and the quote is the 79th.
            if (line.size() + unit.size() + 1 > INSTALL_TABLE_WIDTH) {
                *out += line + "\n";
                line = rest;
            }
            line += unit;
        }
        *out += line + "\"\n";
        at = end;
    }
}

std::string InstallShowTable(const std::string& whosOnBytes) {
    char line[512];
    std::string out = "Node  Name                            Status              Chat\n";
    size_t count = whosOnBytes.size() / sizeof(WHOSONDATA);
    for (size_t i = 0; i < count; i++) {
        WHOSONDATA r;
        memcpy(&r, whosOnBytes.data() + i * sizeof r, sizeof r);
        std::string name = InstallName(r);
        // A name of 31 characters or more becomes its first 27 and three dots, which keeps the
        // later columns aligned.
        if (name.size() > INSTALL_NAME_COLUMN) name = name.substr(0, INSTALL_NAME_COLUMN - 3) + "...";
        bool valid;
        std::string unread = InstallUnread(r, &valid);
        // A record without a name is shown as an empty node: its status prints as a dash, whatever
        // it holds.
        snprintf(line, sizeof line, "%4zu  %-30s  %-18s  %4d", i + 1, name.empty() ? "-" : name.c_str(),
                 name.empty() ? "-" : InstallStatusText(r.status).c_str(), r.chatNode);
        out += line;
        out += "\n";
        if (!valid)
            out += "      (ring positions " + std::to_string(r.messageTail) + " to " + std::to_string(r.messageHead) +
                   " outside the ring)\n";
        else
            InstallAppendUnread(unread, &out);
    }
    if (whosOnBytes.size() % sizeof(WHOSONDATA))
        out += "(" + std::to_string(whosOnBytes.size() % sizeof(WHOSONDATA)) + " bytes after the last whole record)\n";
    return out;
}

bool InstallShow(const std::string& dir, std::string* table, std::string* error) {
    std::string path = InstallFindEntry(InstallFindEntry(dir, "MWORK"), "WHOSON.DAT");
    std::string bytes;
    if (!InstallReadFile(path, &bytes)) {
        *error = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    *table = InstallShowTable(bytes);
    return true;
}
