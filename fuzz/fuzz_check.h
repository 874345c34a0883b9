#pragma once

#include <cstdio>
#include <cstdlib>

// A broken invariant must stop the run the way a crash does, so libFuzzer
// keeps the input. assert() would vanish under NDEBUG in a release-type
// fuzz build, so the harnesses use this instead.
#define PH_FUZZ_CHECK(cond)                                                                \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)
