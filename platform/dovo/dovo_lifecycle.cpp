// Start, stop and the function table of the media engine.
//
// The table is built once at load time and only read afterwards, so readers need no lock
// (the test seam at the bottom, built into the test library only, writes it while no other
// thread runs).

#include "base/dovo.h"
#ifdef TAVO_TEST_SEAMS
#include "dovo_testing.h"
#endif
#include "dovo_resample.h"
#include "rilo_seams.h"

namespace {

// Filled at load time (link-time constants), so that the resampler is there before any
// start-up call. The seam restores the table from kEngineFuncs.
#define DOVO_ENGINE_FUNCS                                                                                              \
    {                                                                                                                  \
        nullptr, nullptr, nullptr, reinterpret_cast<DovoSysFunc>(&dovo::CreateResampler),                              \
            reinterpret_cast<DovoSysFunc>(&dovo::RunResampler),                                                        \
            reinterpret_cast<DovoSysFunc>(&dovo::ReleaseResampler), nullptr, nullptr                                   \
    }

#ifdef TAVO_TEST_SEAMS
const DovoSysFunc kEngineFuncs[DOVO_SYSFUNC_COUNT] = DOVO_ENGINE_FUNCS;
#endif
DovoSysFunc g_sysFuncs[DOVO_SYSFUNC_COUNT] = DOVO_ENGINE_FUNCS;

}  // namespace

extern "C" {

int Dovo_LoadSysFuncs(void) {
    RILO_SEAM_TRACE("Dovo_LoadSysFuncs");
    return 0;
}

int Dovo_Load(void) {
    RILO_SEAM_TRACE("Dovo_Load");
    return 0;
}

int Dovo_Unload(void) {
    RILO_SEAM_TRACE("Dovo_Unload");
    return 0;
}

int Dovo_UnloadSysFuncs(void) {
    RILO_SEAM_TRACE("Dovo_UnloadSysFuncs");
    return 0;
}

const DovoSysFunc *Dovo_GetSysFuncSenv(void) {
    return g_sysFuncs;
}

#ifdef TAVO_TEST_SEAMS

void DovoTest_SetSysFunc(int slot, DovoSysFunc fn) {
    if (slot >= 0 && slot < DOVO_SYSFUNC_COUNT) {
        g_sysFuncs[slot] = fn;
    }
}

void DovoTest_ResetSysFuncs(void) {
    for (int i = 0; i < DOVO_SYSFUNC_COUNT; ++i) {
        g_sysFuncs[i] = kEngineFuncs[i];
    }
}

#endif  // TAVO_TEST_SEAMS

}  // extern "C"
