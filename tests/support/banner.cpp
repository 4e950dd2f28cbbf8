// banner.cpp -- the banner, taken from the front end itself.
#include "tests/support/banner.h"

#include <stdio.h>
#include <unistd.h>

#include "console/texts.h"

namespace {

// print_banner's output, caught in a file in place of standard output.
std::string printed_banner()
{
    fflush(stdout);
    FILE *caught = tmpfile();
    int saved = dup(fileno(stdout));
    if (caught == nullptr || saved < 0)
        return "";
    dup2(fileno(caught), fileno(stdout));
    print_banner();
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string text;
    rewind(caught);
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, caught)) > 0)
        text.append(chunk, n);
    fclose(caught);
    return text;
}

}  // namespace

const std::string &banner_text()
{
    static const std::string banner = printed_banner();
    return banner;
}

bool strip_banner(std::string *output)
{
    const std::string &banner = banner_text();
    if (banner.empty() || output->compare(0, banner.size(), banner) != 0)
        return false;
    output->erase(0, banner.size());
    return true;
}
