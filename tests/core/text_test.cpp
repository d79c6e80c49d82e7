#include <gtest/gtest.h>
TEST(Smoke, Builds) { SUCCEED(); }
#include "support/fakes.h"
