# The sources of each platform backend, one concern to a file, and what
# both keep alike (the removal list, the common operations); the build
# takes one list, the Windows console probe of the tests the other.
set(KNITPACK_POSIX_PLATFORM_SOURCES
    platform/posix/errors.cpp
    platform/posix/files.cpp
    platform/posix/names.cpp
    platform/posix/times.cpp
    platform/posix/find.cpp
    platform/posix/drives.cpp
    platform/posix/process.cpp
    platform/posix/console.cpp
    platform/posix/keys.cpp
    platform/posix/table.cpp
    platform/removal_list.cpp
    platform/words.cpp)
set(KNITPACK_WINDOWS_PLATFORM_SOURCES
    platform/windows/errors.cpp
    platform/windows/files.cpp
    platform/windows/names.cpp
    platform/windows/times.cpp
    platform/windows/find.cpp
    platform/windows/drives.cpp
    platform/windows/process.cpp
    platform/windows/console.cpp
    platform/windows/keys.cpp
    platform/windows/table.cpp
    platform/removal_list.cpp
    platform/words.cpp)
