// The one main() of every test executable (gtest_main cannot be combined with
// -municode, and the Windows tests need their own start-up hooks later).
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
