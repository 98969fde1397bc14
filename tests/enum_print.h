// The engine's scoped enums in the tests' messages, as the numbers they
// stand for (as ExitCodeFor and the reports print them).
#ifndef VENDREL_TESTS_ENUM_PRINT_H
#define VENDREL_TESTS_ENUM_PRINT_H

#include <ostream>

#include "vendrel.h"

inline std::ostream& operator<<(std::ostream& out, OutputMode mode) { return out << (uint32_t)mode; }
inline std::ostream& operator<<(std::ostream& out, FilterKind kind) { return out << (uint32_t)kind; }
inline std::ostream& operator<<(std::ostream& out, RunResult result) { return out << (uint32_t)result; }

#endif
