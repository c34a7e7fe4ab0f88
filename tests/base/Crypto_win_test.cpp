/*
 * Checks the hashing helpers against fixed digests: HashHex for one-shot inputs under three
 * algorithms, including an empty input, and a Hasher fed in two pieces, which must give the same
 * MD5 as the whole input and then nothing once finished.
 */
#include "base/Crypto.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Crypto, KnownDigests) {
    struct Case { HashAlgorithm algo; const char* in; const char* hex; };
    const Case cases[] = {
        {HashAlgorithm::Md5, "", "D41D8CD98F00B204E9800998ECF8427E"},
        {HashAlgorithm::Md5, "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {HashAlgorithm::Sha1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {HashAlgorithm::Sha256, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    };
    for (const auto& c : cases) EXPECT_EQ(HashHex(c.algo, c.in), c.hex) << c.in;
}

TEST(Crypto, IncrementalEqualsWhole) {
    Hasher h(HashAlgorithm::Md5);
    ASSERT_TRUE(h.Ok());
    h.Update("a");
    h.Update("bc");
    EXPECT_EQ(h.FinishHex(), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(h.FinishHex(), "") << "a spent hasher gives nothing";
}

}  // namespace
}  // namespace kv
