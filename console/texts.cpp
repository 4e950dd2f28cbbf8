// texts.cpp -- the fixed texts: knitpack's banner and usage, every
// program's version lines.
#include "console/texts.h"

#include "console/console_text.h"
#include "console/version.h"

void print_banner(void)
{
    print_message("\nKNITPACK " KNITPACK_VERSION " - joins a slice set back into the file it was cut from\n");
    print_message("Give it the folder that holds the slices, the first slice (BIG.D00)\n");
    print_message("or the original name (BIG.DAT), and a destination folder.\n");
    print_message("An existing file is replaced only after you answer Y.\n");
    print_message("Exit status 0: restored; 1: usage; 243 to 254: the step that failed.\n");
}

void print_usage(void)
{
    print_message("\nUSAGE: KNITPACK [source folder] [destination folder]\n");
    print_message("KNITPACK.EXE will be on the first disk of a slice set\n");
    print_message("If a destination folder is not specified, TEMP will be used.\n");
    print_message("If a source folder is not specified, will try to find first file in current directory.\n");
    print_message("\nOR\n");
    print_message("\nUSAGE: KNITPACK name_of_first_file_of_slice_set [destination folder]\n");
    print_message("The last two characters of the first file of a slice set will be 00, i.e. BIG.D00.\n");
    print_message("If a destination folder is not specified, TEMP will be used.\n");
    print_message("\nOR\n");
    print_message("\nUSAGE: KNITPACK destination_filename [destination folder]\n");
    print_message("Destination name is original name of the sliced file, i.e. BIG.DAT.\n");
    print_message("If a destination folder is not specified, TEMP will be used.\n");
    print_message("\nNeither the source nor the destination may contain wildcards\n");
}

void print_version(const char *program)
{
    print_message("%s " KNITPACK_VERSION "\n", program);
    print_message(KNITPACK_COPYRIGHT "\n");
    print_message("Free software under the MIT License; there is NO WARRANTY.\n");
}
