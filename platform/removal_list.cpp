// removal_list.cpp -- the list of files removed should a signal end the run.
#include "platform/removal_list.h"

#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace backend {

namespace {

char *listed[MOST_FILES_REMOVED_ON_SIGNAL];

}  // namespace

bool list_for_removal(char *path)
{
    for (char *&slot : listed) {
        if (slot == nullptr) {
            slot = path;
            return true;
        }
    }
    return false;
}

void unlist_for_removal(const char *path)
{
    for (char *&slot : listed) {
        if (slot != nullptr && strcmp(slot, path) == 0) {
            free(slot);
            slot = nullptr;
        }
    }
}

void remove_listed(void (*remove)(const char *path))
{
    for (char *path : listed) {
        if (path != nullptr)
            remove(path);
    }
}

}  // namespace backend
