// folder_journal.cpp -- the folder's journal of a run, and what it shares with
// the finishing of a dead run's cut.
#include "knitslice/folder_journal.h"

#include <string.h>

#include "console/console_text.h"

// Lets a cut that was killed part way be finished or undone, using a journal file held open
// without sharing while its run lives. A run calls begin_journal before it makes temporary files,
// record_commit before its first rename and end_journal last. finish_dead_cut opens a journal it
// finds: a sharing violation is taken for a live run, while success means the holder is gone and
// its record can be carried out. The folder itself decides the direction: if no new file still
// waits under a temporary name, the old files set aside are deleted, otherwise they are renamed
// back. If finishing fails, the journal stays for another try.
const char *folder_shown(const char *folder)
{
    return folder[0] != '\0' ? folder : "The current folder";
}

// `folder` and `name` as one path, in memory the caller releases; null
// (said) when there is none.
char *path_in(const char *folder, const char *name)
{
    size_t length = strlen(folder);
    char *path = (char *)platform.allocate_zeroed(length + strlen(name) + 2);
    if (path == nullptr) {
        print_message("Error allocating the slice path\n");
        return nullptr;
    }
    join_folder_and_name(path, folder, name);
    return path;
}

// True when nothing is at `path`; false with *error 0 when something is,
// or with the error when that cannot be told.
bool is_absent(const char *path, DWORD *error)
{
    *error = 0;
    if (platform.GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD failure = platform.GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND)
        return true;
    *error = failure;
    return false;
}

// New slices under temporary names of any run: with the journal held (or
// none there), no live run has any. Old files set aside are left: without
// a journal nothing tells what they were.
static bool remove_new_temps_of(const char *folder, const char *form, uint32_t *removed)
{
    char *pattern = path_in(folder, form);
    if (pattern == nullptr)
        return false;
    bool whole = true;
    for (;;) {
        WIN32_FIND_DATAA found;
        memset(&found, 0, sizeof found);
        HANDLE search = platform.FindFirstFileA(pattern, &found);
        if (search == INVALID_HANDLE_VALUE) {
            DWORD error = platform.GetLastError();
            if (error != ERROR_FILE_NOT_FOUND) {
                print_message("Error searching %s = %ld\n", pattern, (long)error);
                whole = false;
            }
            break;
        }
        platform.FindClose(search);
        // Files come first: a folder of that name means no file is left.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            break;
        char *temp = path_in(folder, found.cFileName);
        if (temp == nullptr) {
            whole = false;
            break;
        }
        bool gone = platform.DeleteFileA(temp) != FALSE;
        if (!gone)
            print_message("Error removing %s = %ld\n", temp, (long)platform.GetLastError());
        platform.release_memory(temp);
        if (!gone) {
            whole = false;
            break;
        }
        (*removed)++;
    }
    platform.release_memory(pattern);
    return whole;
}

bool remove_new_temps(const char *folder, uint32_t *removed)
{
    return remove_new_temps_of(folder, NEW_TEMP_PATTERN, removed) &&
           remove_new_temps_of(folder, NEW_RECOVERY_TEMP_PATTERN, removed);
}

static bool write_journal(folder_journal *journal)
{
    char text[CUT_JOURNAL_MOST_BYTES];
    DWORD length = (DWORD)encode_cut_journal(journal->record, text);
    LONG high = 0;
    const char *failed = nullptr;
    DWORD error = 0;
    if (platform.SetFilePointer(journal->file, 0, &high, FILE_BEGIN) != 0 || high != 0) {
        failed = "writing";
        error = platform.GetLastError();
    } else if (!write_in_full(journal->file, text, length, &error)) {
        failed = "writing";
    } else if (!platform.FlushFileBuffers(journal->file)) {
        failed = "flushing";
        error = platform.GetLastError();
    }
    if (failed == nullptr)
        return true;
    print_message("Error %s %s = %ld\n", failed, journal->path, (long)error);
    return false;
}

bool begin_journal(folder_journal *journal, const char *folder, const char *tag,
                   const char *slice_name, uint32_t *orphans)
{
    *orphans = 0;
    memset(journal, 0, sizeof *journal);
    journal->folder = folder;
    journal->file = INVALID_HANDLE_VALUE;
    journal->path = path_in(folder, CUT_JOURNAL_NAME);
    if (journal->path == nullptr)
        return false;
    memcpy(journal->record.tag, tag, TEMP_TAG_LENGTH);
    size_t name_length = strlen(slice_name);
    if (name_length >= sizeof journal->record.slice_name)
        name_length = sizeof journal->record.slice_name - 1;
    memcpy(journal->record.slice_name, slice_name, name_length);
    // Held from the start to the end, so a signal finds it either not yet
    // there or known to be removed.
    platform.hold_signals(true);
    journal->file = platform.CreateFileA(journal->path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool made = journal->file != INVALID_HANDLE_VALUE;
    if (!made) {
        DWORD error = platform.GetLastError();
        if (error == ERROR_FILE_EXISTS)
            print_message("A knitslice is cutting a set into %s now (it holds %s); try again "
                          "once it has ended.\n",
                          folder_shown(folder), journal->path);
        else
            print_message("Error creating %s = %ld\n", journal->path, (long)error);
        platform.release_memory(journal->path);
        journal->path = nullptr;
    } else if (!platform.remove_on_signal(journal->path)) {
        print_message("Error keeping track of %s = %ld\n", journal->path,
                      (long)platform.GetLastError());
        end_journal(journal, true);
        made = false;
    }
    platform.hold_signals(false);
    if (made && !write_journal(journal)) {
        end_journal(journal, true);
        return false;
    }
    // The folder is this run's now: a new slice under a temporary name is
    // a killed run's.
    uint32_t &temps = *orphans;
    if (made && !remove_new_temps(folder, &temps)) {
        end_journal(journal, true);
        return false;
    }
    if (temps > 0)
        print_message("%s held %lu temporary file%s of a knitslice that ended before its set "
                      "stood; removed.\n",
                      folder_shown(folder), (unsigned long)temps, temps == 1 ? "" : "s");
    return made;
}

bool record_commit(folder_journal *journal, uint32_t new_slices, const bool *old,
                   uint32_t new_recovery, const bool *old_recovery,
                   const char (*recovery_endings)[2])
{
    journal->record.committing = true;
    journal->record.new_slices = new_slices;
    // Copies the whole array whatever new_slices is, so the caller must pass as many flags as the
    // record holds. The same goes for old_recovery and recovery_endings.
    memcpy(journal->record.old, old, sizeof journal->record.old);
    journal->record.new_recovery = new_recovery;
    memcpy(journal->record.old_recovery, old_recovery, sizeof journal->record.old_recovery);
    memcpy(journal->record.recovery_endings, recovery_endings,
           sizeof journal->record.recovery_endings);
    // On false the caller must not start renaming: the file may not hold the commit, and a later
    // run could not tell which files to put back.
    return write_journal(journal);
}

void end_journal(folder_journal *journal, bool remove)
{
    if (journal->file != INVALID_HANDLE_VALUE) {
        // Closed first: an open file held without sharing cannot be removed.
        platform.CloseHandle(journal->file);
        journal->file = INVALID_HANDLE_VALUE;
        if (remove && !platform.DeleteFileA(journal->path))
            print_message("Error removing %s = %ld\n", journal->path,
                          (long)platform.GetLastError());
        platform.keep_on_signal(journal->path);
    }
    if (journal->path != nullptr)
        platform.release_memory(journal->path);
    journal->path = nullptr;
}
