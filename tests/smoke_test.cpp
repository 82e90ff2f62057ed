#include <gtest/gtest.h>

#include "engine/QVCODEC.h"

TEST(Build, Links) { SUCCEED(); }
