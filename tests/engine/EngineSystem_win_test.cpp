// The engine on the real system: progress texts cut in the ANSI code page of
// this machine (936 in the test locale) and the network facts that Wine gives.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "base/Dispatcher.h"
#include "base/Win.h"
#include "engine/EngineSystem.h"
#include "engine/WorkThread.h"

namespace kv {
namespace {

TEST(EngineSystem, ProgressTextIsCutIn936WithoutSplittingACharacter) {
    if (GetACP() != 936) GTEST_SKIP() << "needs the zh_CN locale (code page 936), this is " << GetACP();
    const ProgressTextCodec codec = SystemProgressTextCodec();
    std::string chinese;
    for (int i = 0; i < 200; ++i) chinese += "盘";
    struct Row {
        std::string in;
        std::size_t ansi_bytes;
    };
    const Row rows[] = {
        {"正在检查U盘，请稍候...", ToAnsi("正在检查U盘，请稍候...").size()},
        {chinese, 254},
        {"U" + chinese, 255},
    };
    for (const Row& r : rows) {
        const std::string cut = CutProgressText(r.in, codec);
        EXPECT_EQ(ToAnsi(cut).size(), r.ansi_bytes);
        EXPECT_EQ(r.in.compare(0, cut.size(), cut), 0);
    }
}

TEST(EngineSystem, ReportStepCutsTheTextTheWindowGets) {
    if (GetACP() != 936) GTEST_SKIP() << "needs code page 936";
    Dispatcher main;
    EngineParts parts;
    parts.ansi = SystemProgressTextCodec();
    TWorkThread worker(main, std::move(parts));
    std::string shown;
    worker.Events.OnProgressChanged = [&](const ProgressRecord& r) { shown = r.text; };
    TTaskThread& task = worker.StartMakeISO("C:\\out.iso");
    std::string long_text;
    for (int i = 0; i < 150; ++i) long_text += "写";
    task.ReportStep(long_text, 0, 5000, 10);  // relayed on this (the main) thread at once
    EXPECT_EQ(ToAnsi(shown).size(), 254u);
    EXPECT_EQ(worker.ProgressCopy().step_end, 10);
}

TEST(EngineSystem, NetworkFactsOnThisSystem) {
    // Wine's Network List Manager says connected to the internet; a real
    // offline machine may say otherwise, so only consistency is checked.
    auto network = MakeSystemNetworkInfo();
    const NetworkFacts first = network->Query();
    const NetworkFacts second = network->Query();
    EXPECT_EQ(first.has_list_manager, second.has_list_manager);
    if (first.has_list_manager && !first.list_manager_failed && first.list_manager_internet) {
        EXPECT_TRUE(first.list_manager_connected);
    }
    network->EndThread();
}

}  // namespace
}  // namespace kv
