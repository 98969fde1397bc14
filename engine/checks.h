/*
 * Invariants that the engine's comments state, checked where it is built
 * for checking (the sanitizer and fuzzing builds define VENDREL_CHECKS):
 * a broken one ends the process at once with the condition and its place.
 * In Release builds the checks compile to nothing.
 */
#ifndef VENDREL_ENGINE_CHECKS_H
#define VENDREL_ENGINE_CHECKS_H

#if defined(VENDREL_CHECKS)
#include <stdio.h>
#include <stdlib.h>
#define VENDREL_ASSERT(condition)                                                              \
    ((condition) ? (void)0                                                                     \
                 : (fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__,        \
                            #condition),                                                       \
                    abort()))
#else
#define VENDREL_ASSERT(condition) ((void)0)
#endif

#endif
