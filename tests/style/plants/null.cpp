// NULL where the style writes nullptr.
#include <cstddef>

const char *name_or_none(const char *name)
{
    return name == NULL ? "" : name;
}
