#include <gtest/gtest.h>

#include "engine/codec.h"

TEST(Build, Links) { SUCCEED(); }
