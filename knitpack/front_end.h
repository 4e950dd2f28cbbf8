// front_end.h -- knitpack's command line: the choice of source and
// destination folder, and the exit status.
#ifndef KNITPACK_FRONT_END_H
#define KNITPACK_FRONT_END_H

const int EXIT_USAGE = 1;
const int EXIT_INFORMATION = 0;  // after --help, -h or --version

// The two strings a restore needs, and the buffers the front end owns for
// them (null when not allocated).
struct restore_arguments {
    const char *source;
    const char *dest_folder;
    char *source_buffer;  // current directory, when it is the source
    char *dest_buffer;    // copy of argument 2, or the current directory
};

// choose_restore_arguments -- decide source and destination folder from the
// arguments, the current directory and TEMP. Returns 0, or the exit status
// after printing why no restore can run.
int choose_restore_arguments(int argc, char **argv, restore_arguments *args);

// release_restore_arguments -- free what choose_restore_arguments allocated.
void release_restore_arguments(restore_arguments *args);

// run_front_end -- the whole program; returns the process exit status.
int run_front_end(int argc, char **argv);

#endif  // KNITPACK_FRONT_END_H
