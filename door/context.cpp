// The call's context and what a failure report names.
#include "door/context.h"

DoorContextRecord DoorContext;
DoorReportRecord DoorReport;

void DoorReportWho(char* out, int size) {
    const char* name = DoorReport.configName ? DoorReport.configName : "";
    if (DoorReport.callerKnown) snprintf(out, size, "node %d (%s)", DoorContext.nodeNumber, name);
    else snprintf(out, size, "%s", name);
}
