#include "fat32_plan.h"
#include <gtest/gtest.h>
TEST(Fat32Plan, Placeholder) {
  EXPECT_TRUE(korvel::PlanFat32(7744512, "").plan);
}
