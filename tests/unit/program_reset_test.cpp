// ProgramReset against every writable record of the door: the records are
// not listed here but read from the objects' symbol tables, so a record a
// module adds and its reset misses fails here.
#include "door/context.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Record {
    std::string name;
    uint8_t* at;
    size_t size;
};

// "ADDRESS FLAGS SECTION SIZE NAME" lines of objdump -t for the writable
// data objects (the sections a program writes: not .rodata, not the
// relocated constants of .data.rel.ro).
std::vector<std::pair<std::string, uint64_t>> WritableObjects(const std::string& file, bool withAddress,
                                                              std::map<std::string, uint64_t>* sizes) {
    std::vector<std::pair<std::string, uint64_t>> found;
    FILE* p = popen(("objdump -t '" + file + "' 2>/dev/null").c_str(), "r");
    if (!p) return found;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string address, scope, kind, section, size, name;
        in >> address >> scope;
        if (scope == "l" || scope == "g") in >> kind;
        else kind = scope;
        in >> section >> size >> name;
        if (kind != "O" || name.empty()) continue;
        if (section != ".bss" && section != ".data" && section != ".data.rel.local") continue;
        if (name.rfind("__odr_asan", 0) == 0 || name.rfind("_ZGV", 0) == 0) continue;  // ASan and guards
        found.push_back({name, withAddress ? std::stoull(address, nullptr, 16) : 0});
        if (sizes) (*sizes)[name] = std::stoull(size, nullptr, 16);
    }
    pclose(p);
    return found;
}

// Every writable record defined by the door's objects (the doorway and the
// kit), at its address in this process.
std::vector<Record> DoorRecords(std::string* problem) {
    const std::string obj = std::string(VRLA_SOURCE_DIR) + "/build/host/obj/";
    std::set<std::string> names;
    FILE* list = popen(("cd '" + obj + "' && ls doorway/*.o door/*.o console/*.o terminal/*.o screen/*.o "
                        "comm/*.o hostdata/*.o platform/*.o 2>/dev/null").c_str(), "r");
    char path[512];
    while (list && fgets(path, sizeof path, list)) {
        path[strcspn(path, "\n")] = 0;
        for (const auto& o : WritableObjects(obj + path, false, nullptr)) names.insert(o.first);
    }
    if (list) pclose(list);
    std::map<std::string, uint64_t> sizes;
    std::map<std::string, int> seen;
    std::map<std::string, uint64_t> address;
    // This program's file, named by its process: objdump's own /proc/self
    // would be objdump.
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    for (const auto& o : WritableObjects(self, true, &sizes)) {
        if (!names.count(o.first)) continue;
        seen[o.first]++;
        address[o.first] = o.second;
    }
    std::vector<Record> records;
    if (!address.count("DoorContext")) {
        *problem = "DoorContext not found in the symbol table";
        return records;
    }
    // The program is position-independent: its symbols are where the
    // symbol table says, moved by one bias.
    const intptr_t bias = (intptr_t)(uintptr_t)&DoorContext - (intptr_t)address["DoorContext"];
    for (const auto& a : address) {
        if (seen[a.first] != 1) {
            *problem += a.first + " is defined " + std::to_string(seen[a.first]) + " times; ";
            continue;
        }
        records.push_back({a.first, (uint8_t*)(uintptr_t)((intptr_t)a.second + bias), (size_t)sizes[a.first]});
    }
    return records;
}

__attribute__((no_sanitize_address)) std::string Bytes(const Record& r) {
    return std::string((const char*)r.at, r.size);
}

__attribute__((no_sanitize_address)) void Dirty(const Record& r) { memset(r.at, 0xA5, r.size); }

// Whatever a run left in any record, the reset leaves the same bytes: every
// record is filled with a pattern no load value has, then reset.
TEST(ProgramReset, LeavesEveryRecordAsAtLoad) {
    std::string problem;
    std::vector<Record> records = DoorRecords(&problem);
    EXPECT_EQ(problem, "");
    ASSERT_GT(records.size(), 20u) << "the door's records were not found in the symbol tables";
    ProgramReset();
    std::vector<std::string> atLoad;
    for (const Record& r : records) atLoad.push_back(Bytes(r));
    for (const Record& r : records) Dirty(r);
    ProgramReset();
    for (size_t i = 0; i < records.size(); i++) {
        if (Bytes(records[i]) == atLoad[i]) continue;
        size_t at = 0;
        while (Bytes(records[i])[at] == atLoad[i][at]) at++;
        ADD_FAILURE() << records[i].name << " (" << records[i].size << " bytes) is not reset: byte " << at
                      << " differs";
    }
    ProgramReset();
}

}  // namespace
