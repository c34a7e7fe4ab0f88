/*
 * Routes log output to a capturing sink, writes from four threads at once plus one error line,
 * then clears the sink and checks that each captured line is whole and starts with its level.
 */
#include "base/Log.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Log, LinesFromManyThreadsArriveWholeAndNoneAfterDetach) {
    std::vector<std::string> lines;
    SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) LogInfo("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    LogError("disk 1: access denied");
    SetLogSink(nullptr);
    LogInfo("dropped");

    // Four threads of fifty lines plus the one error line make 201; the line logged after
    // SetLogSink(nullptr) must not be captured.
    ASSERT_EQ(lines.size(), 201u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("INFO ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(" line "), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines.back().rfind("ERROR", 0), 0u);
    EXPECT_NE(lines.back().find("disk 1: access denied"), std::string::npos);
}

}  // namespace
}  // namespace kv
