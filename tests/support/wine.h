// wine.h -- running the Windows builds under Wine: finding Wine, a prefix of
// the tests' own, and host paths as a Windows program sees them.
//
// Each build runs under a Wine of its own bits: the 64-bit build under
// wine64 in a 64-bit prefix, the 32-bit build under the 32-bit loader in a
// prefix made with WINEARCH=win32. A prefix is slow to make, so ctest makes
// one of each per run (the wine_prefix fixtures, which record them in the
// state files win32 and win64 of the folder named by KNITPACK_WINE_STATE);
// a test binary started by hand makes its own once and removes them at exit.
#ifndef KNITPACK_TESTS_WINE_H
#define KNITPACK_TESTS_WINE_H

#include <string>
#include <vector>

// The two Windows builds, in the order the tests run them.
const int WINDOWS_BITS[] = {32, 64};

struct wine_setup {
    int bits = 64;            // of the builds it runs: 32 or 64
    std::string loader;       // the Wine loader for those bits
    std::string server;       // its wineserver
    std::string prefix;       // WINEPREFIX, a folder of our own
    std::string skip_reason;  // why Wine cannot run here; empty when it can
};

// For 64 bits the loader named by KNITPACK_WINE when that is set (empty: Wine
// is not to be used), else wine64 or wine on PATH, else Debian's
// /usr/lib/wine/wine64. For 32 bits the one named by KNITPACK_WINE32 (empty:
// not to be used), else Debian's /usr/lib/wine/wine; it must start, which it
// cannot where the kernel runs no 32-bit code. False with the reason when
// there is none that can run.
bool find_wine_loader(int bits, std::string *loader, std::string *why_not);

// A fresh prefix for setup->bits in a temporary folder, initialised, with
// drive A: a floppy drive, and its server kept running for the tests that
// follow. False with setup->skip_reason set when Wine cannot start here.
bool create_wine_prefix(wine_setup *setup);

// Stops the prefix's server and removes the folder.
void remove_wine_prefix(const wine_setup &setup);

bool write_wine_state(const std::string &path, const wine_setup &setup, std::string *error);
bool read_wine_state(const std::string &path, wine_setup *setup, std::string *error);

// This process's setup for the builds of `bits`: the fixture's when
// KNITPACK_WINE_STATE is set, else one made on first use and removed when the
// process ends.
const wine_setup &shared_wine_setup(int bits);

// "win32" or "win64": the build's folder, and the test that makes it is
// windows_build_ and that.
std::string windows_build_name(int bits);

// A program of the Windows build of `bits`, as its build test leaves it.
std::string windows_exe(int bits, const std::string &name);

// "NAME=value" entries every Wine run needs.
std::vector<std::string> wine_environment(const wine_setup &setup);

// The Windows name of an absolute host path: /tmp/x becomes Z:\tmp\x.
std::string windows_path(const std::string &host_path);

// The host folder that Wine's drive A:, a floppy drive, shows. Wine learns
// its drives when its services start, so the drive is made with the prefix
// and stays this one folder; a test fills it, empties it or removes it.
std::string wine_drive_a(const wine_setup &setup);

// The Windows builds are made by tests of their own (tests/test_builds.sh),
// when the tests run and a cross compiler is there; a build that cannot be
// made leaves this file in its folder, saying why.
const char WINDOWS_BUILD_MISSING[] = "missing.txt";

// Why the Windows executable `exe` is not there ("" when it is): the reason
// its build left, or that the test build_test has not made it.
std::string why_not_built(const std::string &exe, const std::string &build_test);

// Why the program `name` of the build of `bits` cannot run under Wine here
// ("" when it can): its build is missing, or that Wine cannot run.
std::string why_not_runnable(int bits, const std::string &name);

#endif  // KNITPACK_TESTS_WINE_H
