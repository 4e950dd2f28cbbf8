// texts.cpp -- the fixed texts of all three programs: knitpack's banner and
// usage, knitslice's and knitinfo's usage and help, every version line.
#include "console/texts.h"

#include "console/console_text.h"
#include "console/version.h"

// Prints each text line by line through print_message, with nothing read, stored or returned, so
// any function here can be called at any time. The strings are printf-style formats, as the
// program name in print_version shows, so a percent sign meant for the reader must be doubled.
// Each of the two help functions prints its usage line through the matching usage function first,
// so a usage error and --help show the same line. Limits, defaults and exit statuses are typed
// into the text, so they must be kept in step by hand with the code that enforces them.
void print_banner(void)
{
    // KNITPACK_VERSION is joined to its neighbours as adjacent string literals, so it must stay a
    // quoted literal; it also becomes part of the format, where a percent sign would start a
    // conversion.
    print_message("\nKNITPACK " KNITPACK_VERSION
                  " - joins a slice set back into the file it was cut from\n");
    print_message("Give it the folder that holds the slices, the first slice (BIG.D00)\n");
    print_message("or the original name (BIG.DAT), and a destination folder.\n");
    print_message("An existing file is replaced only after you answer Y.\n");
    // Scripts may rely on these numbers, so a new failure status outside 243 to 254 needs a change
    // here too.
    print_message("Exit status 0: restored; 1: usage; 243 to 254: the step that failed.\n");
}

void print_usage(void)
{
    // The three forms differ only in the first argument: a folder, the first slice, or the
    // original name. The TEMP sentence is repeated under each so that every form reads whole by
    // itself.
    print_message("\nUSAGE: KNITPACK [source folder] [destination folder]\n");
    print_message("KNITPACK.EXE will be on the first disk of a slice set\n");
    print_message("If a destination folder is not specified, TEMP will be used.\n");
    print_message(
        "If a source folder is not specified, will try to find first file in current directory.\n");
    print_message("\nOR\n");
    print_message("\nUSAGE: KNITPACK name_of_first_file_of_slice_set [destination folder]\n");
    print_message(
        "The last two characters of the first file of a slice set will be 00, i.e. BIG.D00.\n");
    print_message("If a destination folder is not specified, TEMP will be used.\n");
    print_message("\nOR\n");
    print_message("\nUSAGE: KNITPACK destination_filename [destination folder]\n");
    print_message("Destination name is original name of the sliced file, i.e. BIG.DAT.\n");
    print_message("If a destination folder is not specified, TEMP will be used.\n");
    print_message("\nNeither the source nor the destination may contain wildcards\n");
}

void print_knitslice_usage_line(void)
{
    // No blank line comes before it, so it can follow an error message directly or open the help.
    print_message("Usage: knitslice [-s SIZE] [-r COUNT] [-f] FILE [DESTINATION]\n");
}

void print_knitslice_help(void)
{
    print_knitslice_usage_line();
    print_message("Cuts FILE into a slice set that knitpack restores: FILE's name with its last\n");
    print_message(
        "two characters replaced by 00, 01, ... (BIG.DAT gives BIG.D00, BIG.D01, ...).\n");
    print_message("\n");
    print_message("  -s SIZE      largest slice, header included: bytes, or a number with k, m\n");
    // The smallest size is the 309-byte slice header plus one byte of data. The largest is 2^32 -
    // 1, the most an unsigned 32-bit field holds.
    print_message("               or g (1024-based); 310 to 4294967295; default 1457664 (a\n");
    print_message("               1.44 MB floppy disk)\n");
    // The doubled percent signs print as one each: the reader sees COUNT% here and 1% to 100%
    // below.
    print_message("  -r COUNT     also write COUNT recovery files (1 to 100), or COUNT%% of the\n");
    print_message(
        "               data slices (1%% to 100%%, rounded up): any COUNT slices of the\n");
    print_message("               set, data or recovery, can then be lost and knitpack still\n");
    print_message("               restores the file; the set must be sealed; on disks, one\n");
    print_message("               recovery file per disk after the data disks\n");
    print_message("  -f           replace slice files that already exist (not read-only ones),\n");
    print_message("               and an old set's slices beyond the new set's last and its\n");
    print_message("               recovery files\n");
    print_message("  DESTINATION  a folder (default: the current directory), or a removable\n");
    print_message("               drive (A:), filled disk by disk, one slice per disk\n");
    print_message("  --recover [FOLDER]  only finish a cut a dead knitslice left in FOLDER\n");
    print_message("  --help       this text\n");
    print_message("  --version    the version, copyright and licence\n");
    print_message("\n");
    // The limit of 100 comes from the two digits that end a slice's name, 00 to 99.
    print_message("A set holds at most 100 slices and a file of at most 4294967295 bytes.\n");
    print_message("In a folder the slices are written under temporary names and renamed into\n");
    print_message("place once all are written: a failure, an interruption or an output that\n");
    print_message("cannot be written leaves the folder as it was.\n");
    print_message("Each slice is sealed: its header carries the set's identity, the slice's\n");
    print_message("place and a checksum of its data, in bytes any joiner skips, so knitpack and\n");
    // 249 is LONGEST_SEALED_NAME in format/seal.h; the two must change together.
    print_message("knitinfo check every byte. A name of more than 249 bytes leaves no room for\n");
    print_message("the seal; such a set is made unsealed.\n");
    print_message("FILE is checked when its last byte is cut (on disks, each slice's): if it\n");
    print_message("changed meanwhile, no set is made. A cut that a killed run left unfinished\n");
    print_message("is finished by the next knitslice into that folder, or by --recover.\n");
    // Status 3 is kept apart from 2 so that a calling script can tell a changed FILE from other
    // failures.
    print_message(
        "Exit status 0: the set was made; 1: usage error; 2: the set could not be made;\n");
    print_message("3: FILE changed while it was cut, and no set is made.\n");
}

void print_knitinfo_usage_line(void)
{
    print_message("Usage: knitinfo SOURCE\n");
}

void print_knitinfo_help(void)
{
    print_knitinfo_usage_line();
    print_message("Shows a slice set and checks that knitpack can restore it whole. SOURCE is\n");
    print_message("the folder that holds the set, its first slice (BIG.D00) or the original\n");
    print_message("name (BIG.DAT). It prints the set's name, size, times (UTC) and attributes,\n");
    print_message("a line per slice, and whether the set is whole or the first problem found.\n");
    print_message("Nothing is written.\n");
    print_message("\n");
    print_message("  --help     this text\n");
    print_message("  --version  the version, copyright and licence\n");
    print_message("\n");
    // A set that recovery files could repair still gives 1, so status 0 means that no repair is
    // needed.
    print_message("Exit status 0: the set is whole; 1: it is not (also when its recovery files\n");
    print_message("can repair it); 2: no set found, or usage error.\n");
}

void print_version(const char *program)
{
    // The program's name is passed as an argument, not as the format, while the version is built
    // into the format.
    print_message("%s " KNITPACK_VERSION "\n", program);
    print_message(KNITPACK_COPYRIGHT "\n");
    print_message("Free software under the MIT License; there is NO WARRANTY.\n");
}
