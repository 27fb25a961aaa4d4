// Prints the list of levels and the table FillKernels makes for each, for check_objects.sh to hold
// against the objects of the build. Every kernel is printed as its distance in bytes from
// FillKernels, which the check turns back into a name through the program's own symbols: the
// distance is the same at run time as in the file, wherever the loader put the program.
//
//   entries N            the table's number of entries
//   level NAME FLAGS     a line of the list, in order (FLAGS in hexadecimal)
//   own NAME E OFFSET    entry E of that line, where it names a kernel
//   table NAME E OFFSET  entry E of FillKernels(FLAGS), or "none" for an empty one
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pipeline/cpu_levels.h"
#include "pipeline/kernels.h"

namespace {

intptr_t AddressOf(zz::AnyKernel fn) {
    intptr_t address = 0;
    static_assert(sizeof address == sizeof fn);
    std::memcpy(&address, &fn, sizeof address);
    return address;
}

void PrintRow(const char* what, const char* level, const zz::KernelRow& row, bool empty_too) {
    void (*const anchor)(zz::Kernels*, uint32_t) = zz::FillKernels;
    const intptr_t origin = AddressOf(reinterpret_cast<zz::AnyKernel>(anchor));
    for (size_t e = 0; e < row.size(); ++e) {
        if (row[e] != nullptr)
            std::printf("%s %s %zu %" PRIdPTR "\n", what, level, e, AddressOf(row[e]) - origin);
        else if (empty_too)
            std::printf("%s %s %zu none\n", what, level, e);
    }
}

}  // namespace

int main() {
    std::printf("entries %zu\n", zz::kKernelEntries);
    for (const zz::CpuLevel& level : zz::kCpuLevels) {
        std::printf("level %s %" PRIx32 "\n", level.name, level.flags);
        PrintRow("own", level.name, zz::RowOf(level.own), false);
        zz::Kernels table;
        zz::FillKernels(&table, level.flags);
        PrintRow("table", level.name, zz::RowOf(table), true);
    }
    return 0;
}
