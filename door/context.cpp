// The call's context and what a failure report names.
#include "door/context.h"

DoorContextRecord DoorContext;
DoorReportRecord DoorReport;

const char* DoorNumberShown(int32_t value, char* buffer12) {
    if (value == INT32_MAX) return "too large";
    snprintf(buffer12, 12, "%d", (int)value);
    return buffer12;
}

void DoorReportWho(char* out, int size) {
    const char* name = DoorReport.configName ? DoorReport.configName : "";
    if (DoorReport.callerKnown) snprintf(out, size, "node %d (%s)", (int)DoorNodeAsGiven(), name);
    else snprintf(out, size, "%s", name);
}
