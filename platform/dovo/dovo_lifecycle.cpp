// Start, stop and the function table of the media engine.
//
// The table is built once at load time and only read afterwards, so readers need no lock.

#include "base/dovo.h"
#include "rilo_testing.h"

namespace {

DovoSysFunc g_sysFuncs[DOVO_SYSFUNC_COUNT] = {};

}  // namespace

extern "C" {

int Dovo_LoadSysFuncs(void) {
    RiloTest_TraceAdd("Dovo_LoadSysFuncs");
    return 0;
}

int Dovo_Load(void) {
    RiloTest_TraceAdd("Dovo_Load");
    return 0;
}

int Dovo_Unload(void) {
    RiloTest_TraceAdd("Dovo_Unload");
    return 0;
}

int Dovo_UnloadSysFuncs(void) {
    RiloTest_TraceAdd("Dovo_UnloadSysFuncs");
    return 0;
}

const DovoSysFunc *Dovo_GetSysFuncSenv(void) { return g_sysFuncs; }

}  // extern "C"
