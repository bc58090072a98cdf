#pragma once

// Charges the heaps of the libraries the kit reads through (SQLite and ICU)
// to the operation memory budget current on the allocating thread
// (kit/core/OperationMemory.h). Each block records what it took and from
// which budget; freed while that budget runs on the same thread it gives
// its bytes back, freed later or elsewhere it gives nothing to a later
// budget. Outside any budget nothing is charged. A refused block is a null
// answer: SQLite fails the statement with SQLITE_NOMEM, ICU the call with
// U_MEMORY_ALLOCATION_ERROR.
namespace kit {

struct LibraryHeaps {
    bool sqlite = false;
    bool icu = false;
};

// Installs the allocators once per process; later calls answer what the
// first installed. It must run before SQLite is initialised and before ICU
// allocates anything: first thing in main(), before any UI toolkit starts.
// A heap it is too late for stays uncounted, with a log line.
LibraryHeaps chargeLibraryHeaps() noexcept;

}  // namespace kit
