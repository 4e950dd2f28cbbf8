// knitslice_repair_test.cpp -- knitslice --repair's refusals and its
// transaction: what stands in the way, recovery files of several cuts,
// and the journal of a repair that died.
#include <gtest/gtest.h>

namespace {
}  // namespace
