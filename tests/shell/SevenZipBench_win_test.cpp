// Measured cases of bench/extract/run.sh, run by hand under hyperfine with
// --gtest_also_run_disabled_tests; they take their inputs from the
// environment (Wine passes the Unix environment on) and never run in a
// normal test run.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/Win.h"
#include "shell/AppConfig.h"
#include "shell/SevenZipClass.h"
#include "standins/StandIns.h"

namespace kv {
namespace {

std::string Env(const wchar_t* name) {
    wchar_t buf[1024];
    const DWORD n = GetEnvironmentVariableW(name, buf, 1024);
    return n > 0 && n < 1024 ? FromWide(std::wstring_view(buf, n)) : std::string();
}

// KELVARIN_BENCH_ARCHIVE into KELVARIN_BENCH_DEST with the library beside the test.
TEST(SevenZipBench, DISABLED_Extract) {
    const std::string archive = Env(L"KELVARIN_BENCH_ARCHIVE");
    const std::string dest = Env(L"KELVARIN_BENCH_DEST");
    ASSERT_FALSE(archive.empty() || dest.empty()) << "set KELVARIN_BENCH_ARCHIVE and KELVARIN_BENCH_DEST";
    const Status s = TSevenZipClass::ExtractWith(test::TestExeFolder() + "\\" + kSevenZipLibraryName, archive, dest,
                                                 SelectMode::Include, {}, "");
    EXPECT_TRUE(s) << s.error;
}

// The fingerprint of KELVARIN_BENCH_FILE.
TEST(SevenZipBench, DISABLED_Fingerprint) {
    const std::string file = Env(L"KELVARIN_BENCH_FILE");
    ASSERT_FALSE(file.empty()) << "set KELVARIN_BENCH_FILE";
    EXPECT_NE(TAppConfig::FileFingerprint(file), "");
}

}  // namespace
}  // namespace kv
