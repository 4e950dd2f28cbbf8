// removal_list.h -- the files a signal's undo removes, kept the same way by
// both backends; each backend keeps its own paths' form, its own lock and
// its own way to remove a file.
#ifndef KNITPACK_PLATFORM_REMOVAL_LIST_H
#define KNITPACK_PLATFORM_REMOVAL_LIST_H

namespace backend {

// list_for_removal -- takes `path` (a block of its own, freed when it is
// unlisted) into a free place; false when MOST_FILES_REMOVED_ON_SIGNAL are
// listed already. Called with the signals held.
bool list_for_removal(char *path);

// unlist_for_removal -- every entry equal to `path` leaves the list. Called
// with the signals held.
void unlist_for_removal(const char *path);

// remove_listed -- `remove` called for each listed path. Runs inside a
// signal handler or a console event: neither it nor `remove` may allocate.
void remove_listed(void (*remove)(const char *path));

}  // namespace backend

#endif  // KNITPACK_PLATFORM_REMOVAL_LIST_H
