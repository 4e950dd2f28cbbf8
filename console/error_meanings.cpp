// error_meanings.cpp -- the words for each error value the platform gives.
#include "console/error_meanings.h"

#include <stddef.h>

// Searches a fixed table from the top and returns a pointer to a string literal, so the text lasts
// for the whole run and is never freed.
const char *error_meaning(DWORD error)
{
    static const struct {
        DWORD error;
        const char *meaning;
    } meanings[] = {
        {1, "invalid function"},    {2, "file not found"},   {3, "folder not found"},
        {4, "too many open files"}, {5, "access denied"},    {6, "invalid handle"},
        {8, "not enough memory"},   {13, "invalid data"},    {18, "no more files"},
        {19, "write-protected"},    {21, "drive not ready"}, {29, "write fault"},
        {30, "read fault"},         {31, "device failure"},  {32, "in use by another program"},
        {38, "end of file"},        {50, "not supported"},   {80, "file exists"},
        {87, "invalid parameter"},  {112, "disk full"},      {123, "invalid name"},
        {145, "folder not empty"},  {170, "busy"},           {183, "already exists"},
        {206, "name too long"},
    };
    // Error 5 matches at the fifth entry and stops there; error 7 is compared with every entry and
    // falls through to null, so a caller needs its own wording for that case.
    for (const auto &entry : meanings) {
        if (entry.error == error)
            return entry.meaning;
    }
    return nullptr;
}
