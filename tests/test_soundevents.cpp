// The sound events of the rules and the menus, through the recording seam of sound/.
#include <gtest/gtest.h>

TEST(SoundEvents, Placeholder) {}
