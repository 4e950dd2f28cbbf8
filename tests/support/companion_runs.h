// companion_runs.h -- knitslice, knitinfo and knitpack run in-process, each
// giving its exit status and what it printed.
#pragma once

#include <string>
#include <vector>

#include "knitinfo/knitinfo.h"
#include "knitpack/front_end.h"
#include "knitslice/knitslice.h"
#include "tests/support/fault_modes.h"

inline int knitslice(std::vector<std::string> args, std::string *output)
{
    args.insert(args.begin(), "knitslice");
    return run_in_process(run_knitslice, args, output);
}

inline int knitinfo(const std::string &source, std::string *output)
{
    return run_in_process(run_knitinfo, {"knitinfo", source}, output);
}

inline int knitpack(const std::string &source, const std::string &dest, std::string *output)
{
    return run_in_process(run_front_end, {"knitpack", source, dest}, output);
}
