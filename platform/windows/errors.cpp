// errors.cpp -- the last error is Windows' own.
#include "platform/windows/internal.h"

namespace backend {

DWORD get_last_error()
{
    return ::GetLastError();
}

}  // namespace backend

int last_system_error()
{
    return (int)::GetLastError();
}
