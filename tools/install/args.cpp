/*
 * Turns the text of command-line options into checked values for an installation. Parsers report
 * failure by return value: a message, false or -1, with an empty message meaning success. Caller
 * parsing builds on the number and status parsers, while the whole-spec check looks at the
 * finished settings against each other.
 */
#include "tools/install/args.h"

#include "door/dropfile.h"

// Built from the door's layout table on the first call, then shared, so a new row there appears
// here too.
const std::vector<std::string>& InstallDropKinds() {
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> k;
        for (const DropLayoutRow& row : kDropLayouts) k.push_back(row.keyword);
        return k;
    }();
    return kinds;
}

std::string InstallDropKindList(const char* between) {
    std::string text;
    for (const std::string& kind : InstallDropKinds()) text += (text.empty() ? "" : between) + kind;
    return text;
}

std::string InstallUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// The index of the matching name is the result, so the names must stay in the order of the NS_
// values. "Not-Available" becomes NOT_AVAILABLE and gives 1; a single digit 0 to 7 stands for
// itself.
int InstallParseStatus(const std::string& text) {
    static const char* const names[NS_COUNT] = {"AVAILABLE", "NOT_AVAILABLE", "TRANSFER",   "MESSAGE",
                                                "IN_DOOR",   "GROUP_CHAT",    "WAITING",    "CHATTING"};
    std::string t = InstallUpper(text);
    for (char& c : t)
        if (c == '-') c = '_';
    for (int i = 0; i < NS_COUNT; i++)
        if (t == names[i]) return i;
    if (t.size() == 1 && t[0] >= '0' && t[0] < '0' + NS_COUNT) return t[0] - '0';
    return -1;
}

bool InstallParseNumber(const std::string& text, long low, long high, long* value) {
    // Nine digits at most keep v within a 32-bit long.
    if (text.empty() || text.size() > 9) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

std::string InstallParseCaller(const std::string& text, int nodes, InstallNode* out) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept: "3::in_door" gives "3", "" and "in_door", a node with no name.
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 3 || parts.size() > 4) return "--caller wants NODE:NAME:STATUS[:CHATNODE], not \"" + text + "\"";
    long node = 0, chat = 0;
    if (!InstallParseNumber(parts[0], 1, nodes, &node))
        return "--caller node \"" + parts[0] + "\" is not 1 to " + std::to_string(nodes);
    int status = InstallParseStatus(parts[2]);
    if (status < 0) return "--caller status \"" + parts[2] + "\" is not 0 to 7 or a status name";
    if (parts.size() == 4 && !InstallParseNumber(parts[3], 0, nodes, &chat))
        return "--caller chat node \"" + parts[3] + "\" is not 0 to " + std::to_string(nodes);
    // Written only after every check, so a refused text leaves the caller's record untouched.
    out->node = (int)node;
    out->name = parts[1];
    out->status = status;
    out->chatNode = (int)chat;
    return "";
}

std::string InstallCheckSpec(const InstallSpec& s) {
    // Checked first, because the later limits are measured against nodes.
    if (s.nodes < 1 || s.nodes > 30) return "--nodes must be 1 to 30";
    if (s.ownNode < 1 || s.ownNode > s.nodes) return "--node must be 1 to the number of nodes";
    if (s.full < 0 || s.full > s.nodes) return "--full must be 1 to the number of nodes";
    if (s.comPort < 0 || s.comPort > 4) return "--com must be 0 to 4";
    for (const InstallNode& c : s.callers)
        if (c.node < 1 || c.node > s.nodes) return "--caller node " + std::to_string(c.node) + " is past --nodes";
    return "";
}
