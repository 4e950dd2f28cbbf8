// wine_prefix_main.cpp -- the ctest fixture around the Wine tests: one prefix
// for each build's bits for the whole run, recorded in a state file the
// tests read.
//
//   wine_prefix setup win32|win64 STATE_FILE [SKIP_LOG]
//       make the prefix, or record why that Wine cannot run (status 77)
//   wine_prefix cleanup win32|win64 STATE_FILE
//       stop its server and remove it
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tests/support/wine.h"

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5 || (strcmp(argv[1], "setup") != 0 && strcmp(argv[1], "cleanup") != 0) ||
        (strcmp(argv[2], "win32") != 0 && strcmp(argv[2], "win64") != 0)) {
        fprintf(stderr, "usage: wine_prefix setup|cleanup win32|win64 STATE_FILE [SKIP_LOG]\n");
        return 2;
    }
    int bits = strcmp(argv[2], "win32") == 0 ? 32 : 64;
    std::string state = argv[3];
    std::string error;
    wine_setup setup;
    if (strcmp(argv[1], "cleanup") == 0) {
        if (read_wine_state(state, &setup, &error))
            remove_wine_prefix(setup);
        unlink(state.c_str());
        printf("Wine prefix removed\n");
        return 0;
    }
    // A prefix left by an interrupted run goes first.
    if (read_wine_state(state, &setup, &error))
        remove_wine_prefix(setup);
    setup = wine_setup();
    setup.bits = bits;
    if (find_wine_loader(bits, &setup.loader, &setup.skip_reason))
        create_wine_prefix(&setup);
    if (!write_wine_state(state, setup, &error)) {
        fprintf(stderr, "wine_prefix: %s\n", error.c_str());
        return 1;
    }
    if (setup.skip_reason.empty()) {
        printf("%d-bit Wine prefix ready in %s (loader %s)\n", bits, setup.prefix.c_str(),
               setup.loader.c_str());
        return 0;
    }
    // The Wine tests report themselves skipped with this reason too.
    printf("SKIPPED: no %d-bit Wine prefix: %s\n", bits, setup.skip_reason.c_str());
    if (argc == 5) {
        FILE *log = fopen(argv[4], "a");
        if (log != nullptr) {
            fprintf(log, "wine_prefix_setup_%s\t%s\n", argv[2], setup.skip_reason.c_str());
            fclose(log);
        }
    }
    return 77;
}
