// Written in the style: must pass.
#include <cstddef>

namespace {

const int LIMIT = 3;

}  // namespace

static int twice(int value)
{
    if (value > LIMIT)
        return value;
    return value * 2;
}

const char *name_or_none(const char *name)
{
    return name == nullptr ? "" : name;
}

int use_twice(int value)
{
    return twice(value);
}
