// table.cpp -- the Windows backend's operations, as the platform table.
#include "platform/windows/internal.h"

const platform_table platform_native = {
#define PLATFORM_CALL(entry, function, result, parameters) .entry = backend::function,
#include "platform/calls.def"
};

platform_table platform = platform_native;
