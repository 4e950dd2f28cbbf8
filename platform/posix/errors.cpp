// errors.cpp -- the last error, the errno behind it, and the one translation
// from errno to Win32 error numbers.
#include "platform/posix/internal.h"

#include <errno.h>
#include <sys/stat.h>

namespace backend {

namespace {

// Plain globals, so all threads share them, unlike errno itself; set_last_error replaces both
// together, which keeps the pair describing the same event.
DWORD last_error = ERROR_SUCCESS;
int last_errno = 0;

}  // namespace

static DWORD invalid_argument_error(io_direction direction, bool names_path)
{
    if (names_path)
        return ERROR_INVALID_NAME;
    return direction == IO_FLUSH ? ERROR_INVALID_FUNCTION : ERROR_INVALID_PARAMETER;
}

// Windows tells a missing file (2) from a missing folder (3); errno does not.
static bool parent_folder_exists(const std::string &path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return true;
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos)
        return true;
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DWORD error_from_errno(int err, io_direction direction, bool names_path)
{
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENOMEDIUM:
        return ERROR_NOT_READY;
    case EWOULDBLOCK:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EBUSY:
        return ERROR_BUSY;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EINVAL:
    case EILSEQ:
        return invalid_argument_error(direction, names_path);
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EIO:
        return direction == IO_READ ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

void set_last_error(DWORD error, int raw_errno)
{
    last_error = error;
    last_errno = raw_errno;
}

void fail_with_errno(int err, io_direction direction)
{
    set_last_error(error_from_errno(err, direction, false), err);
}

void fail_on_path(const std::string &path, int err, io_direction direction)
{
    if (err == ENOENT && !parent_folder_exists(path)) {
        set_last_error(ERROR_PATH_NOT_FOUND, err);
    } else {
        set_last_error(error_from_errno(err, direction, true), err);
    }
}

DWORD get_last_error()
{
    return last_error;
}

}  // namespace backend

int last_system_error()
{
    return backend::last_errno;
}
