// table.cpp -- the POSIX backend's operations, as the platform table.
#include "platform/posix/internal.h"

const platform_table platform_native = {
#define PLATFORM_CALL(entry, function, result, parameters) .entry = backend::function,
#include "platform/calls.def"
};

platform_table platform = platform_native;
