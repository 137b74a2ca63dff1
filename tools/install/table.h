// The node status file shown as a table: one row a record, the unread
// messages of each ring under it.
#ifndef TOOLS_INSTALL_TABLE_H
#define TOOLS_INSTALL_TABLE_H

#include "hostdata/whoson.h"

#include <string>

std::string InstallStatusText(int status);

// The unread text of a node's ring: tail up to, not including, head.
std::string InstallUnread(const WHOSONDATA& r, bool* valid);

std::string InstallName(const WHOSONDATA& r);

// One byte of a ring as the table shows it.
std::string InstallEscapedByte(unsigned char c);

// Bytes as a C string literal would write them, so that line ends and
// control characters in the ring stay visible on one row.
std::string InstallEscaped(const std::string& bytes);

// The unread text under its node's row: one line per message (each ends
// in a line end), quoted, and a message too long for the screen carried
// on under itself; an escape is never split.
void InstallAppendUnread(const std::string& unread, std::string* out);

// The node status file as a table that fits an 80-column terminal: one row
// per whole record, its unread messages under it.
std::string InstallShowTable(const std::string& whosOnBytes);

// The table of dir's node status file; false with an error when it cannot
// be read.
bool InstallShow(const std::string& dir, std::string* table, std::string* error);

#endif
