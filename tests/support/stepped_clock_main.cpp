// stepped_clock_main.cpp -- knitpack as it is built, but for its clock,
// which moves on by STEP_MS at every look: the progress line then becomes
// due at the same points of every copy, however fast or slow this machine
// is, and no test has to wait for it.
#include "console/program.h"
#include "knitpack/front_end.h"
#include "platform/platform.h"

namespace {

const uint64_t STEP_MS = 300;

uint64_t now_ms = 0;

uint64_t stepped_clock(void)
{
    now_ms += STEP_MS;
    return now_ms;
}

}  // namespace

int main(int argc, char **argv)
{
    platform.GetTickCount64 = stepped_clock;
    return run_program(argc, argv, run_front_end);
}
