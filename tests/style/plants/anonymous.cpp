// A file-local function in an anonymous namespace instead of static.
namespace {

int twice(int value)
{
    return value * 2;
}

}  // namespace

int use_twice(int value)
{
    return twice(value);
}
