/* A host that returns from main while a worker still allocates and frees pool blocks, as a
 * host does when it exits with a live compositor. The process must end cleanly: the worker
 * keeps using the pools while the static destructors and the sanitizers' exit checks run.
 * Built against the production librilo; exit status 0 from main. */
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>

#include "base/rilo.h"

static atomic_int rounds;

static int churn(void *arg) {
    uintptr_t pool = (uintptr_t)arg;
    /* Bounded, and far longer than the process has left. */
    for (long i = 0; i < 100000000L; ++i) {
        void *a = Rilo_MemAlloc(pool, 4096);
        void *b = Rilo_MemAlloc(pool, 1000 + (size_t)(i % 7)); /* not a preferred size: heap traffic */
        if (a != NULL) {
            Rilo_MemFree(a);
        }
        if (b != NULL) {
            Rilo_MemFree(b);
        }
        atomic_fetch_add(&rounds, 1);
    }
    return 0;
}

int main(void) {
    uintptr_t pool = Rilo_MemOwnerCreate(0, "EXIT_TEST", (size_t)1 << 20);
    uintptr_t thread = 0;
    if (pool == 0 || Rilo_MemOwnerSetPriorSea(pool, 4096) != 0 ||
        Rilo_ThreadCreate("EXIT_TEST", 2, 0x80000, churn, (void *)pool, 0, &thread) != 0) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    while (atomic_load(&rounds) < 1000) {
        Rilo_Sleep(1);
    }
    return 0; /* the worker is still running */
}
