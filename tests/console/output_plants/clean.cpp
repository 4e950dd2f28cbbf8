// clean.cpp -- what the console-only check lets pass: text formatted into
// a buffer, and a file opened and closed by name.
#include <stdio.h>
#include <string.h>
int clean(char *text, size_t size, const char *path)
{
    snprintf(text, size, "%s = %d", path, 5);
    FILE *file = fopen(path, "r");
    if (file != NULL)
        fclose(file);
    return (int)strlen(text);
}
