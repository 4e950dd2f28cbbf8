// texts.cpp -- the fixed texts: knitpack's banner and usage, every
// program's version lines.
#include "console/texts.h"

#include <stdio.h>

#include "console/version.h"

void print_banner(void)
{
    printf("\nKNITPACK " KNITPACK_VERSION " - joins a slice set back into the file it was cut from\n");
    printf("Give it the folder that holds the slices, the first slice (BIG.D00)\n");
    printf("or the original name (BIG.DAT), and a destination folder.\n");
    printf("An existing file is replaced only after you answer Y.\n");
    printf("Exit status 0: restored; 1: usage; 243 to 254: the step that failed.\n");
}

void print_usage(void)
{
    printf("\nUSAGE: KNITPACK [source folder] [destination folder]\n");
    printf("KNITPACK.EXE will be on the first disk of a slice set\n");
    printf("If a destination folder is not specified, TEMP will be used.\n");
    printf("If a source folder is not specified, will try to find first file in current directory.\n");
    printf("\nOR\n");
    printf("\nUSAGE: KNITPACK name_of_first_file_of_slice_set [destination folder]\n");
    printf("The last two characters of the first file of a slice set will be 00, i.e. BIG.D00.\n");
    printf("If a destination folder is not specified, TEMP will be used.\n");
    printf("\nOR\n");
    printf("\nUSAGE: KNITPACK destination_filename [destination folder]\n");
    printf("Destination name is original name of the sliced file, i.e. BIG.DAT.\n");
    printf("If a destination folder is not specified, TEMP will be used.\n");
    printf("\nNeither the source nor the destination may contain wildcards\n");
}

void print_version(const char *program)
{
    printf("%s " KNITPACK_VERSION "\n", program);
    printf(KNITPACK_COPYRIGHT "\n");
    printf("Free software under the MIT License; there is NO WARRANTY.\n");
}
