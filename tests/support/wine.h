// wine.h -- running the Windows builds under Wine: finding Wine, a prefix of
// the tests' own, and host paths as a Windows program sees them.
//
// A prefix is slow to make, so ctest makes one per run (the wine_prefix
// fixture, which records it in a state file named by KNITPACK_WINE_STATE);
// a test binary started by hand makes its own once and removes it at exit.
#ifndef KNITPACK_TESTS_WINE_H
#define KNITPACK_TESTS_WINE_H

#include <string>
#include <vector>

struct wine_setup {
    std::string loader;       // the wine64 loader
    std::string server;       // its wineserver
    std::string prefix;       // WINEPREFIX, a folder of our own
    std::string skip_reason;  // why Wine cannot run here; empty when it can
};

// The loader named by KNITPACK_WINE when that is set (empty: Wine is not to
// be used), else wine64 or wine on PATH, else Debian's /usr/lib/wine/wine64.
// False with the reason when there is none.
bool find_wine_loader(std::string *loader, std::string *why_not);

// A fresh prefix in a temporary folder, initialised, with drive A: a floppy
// drive, and its server kept running for the tests that follow. False with
// setup->skip_reason set when Wine cannot start here.
bool create_wine_prefix(wine_setup *setup);

// Stops the prefix's server and removes the folder.
void remove_wine_prefix(const wine_setup &setup);

bool write_wine_state(const std::string &path, const wine_setup &setup, std::string *error);
bool read_wine_state(const std::string &path, wine_setup *setup, std::string *error);

// This process's setup: the fixture's when KNITPACK_WINE_STATE is set, else
// one made on first use and removed when the process ends.
const wine_setup &shared_wine_setup();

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

#endif  // KNITPACK_TESTS_WINE_H
