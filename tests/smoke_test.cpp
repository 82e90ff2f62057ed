/*
 * Passes once a program including the codec header builds and runs.
 */
#include <gtest/gtest.h>

#include "engine/codec.h"

using namespace qv;

TEST(Build, Links) { SUCCEED(); }
