// TBCDEditClass against the bcdedit stand-in: the command lines that reach
// the editor, the one-line rule, named stores that must be hives, the
// bounded delete loop, and the whole round of local mode in a system store.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/File.h"
#include "base/Path.h"
#include "base/Text.h"
#include "localboot/BCDEdit.h"
#include "localboot/BcdCommands.h"
#include "localboot/LocalPEManager.h"
#include "BcdRig.h"

namespace kv {
namespace {

using standin::BcdStoreModel;
using test::BcdRig;
using test::LoadStore;

// Description of the loader SetUp makes for the running system; DeleteByDescription with this text
// must fail, because that entry is listed as {current}.
constexpr char kWin7Description[] = "Windows 7";

// Each test starts from a system store holding one loader on C:, marked as the current entry, and
// an editor built over it; Calls() then shows only what the test itself ran.
class BcdEditTest : public ::testing::Test {
protected:
    BcdRig rig{"bcd"};
    // Built in SetUp by the rig only after the system store is saved, so the editor finds that
    // store from its first call.
    std::unique_ptr<TBCDEditClass> bcd;
    // Identifier AddLoader returned for the running system's loader; the tests expect it to stay
    // the current entry and, after a local-mode round, to be the default again.
    std::string win7;
    // Length of the rig's call log at the end of SetUp; Calls() drops that many records, so the
    // checks SetUp makes never count against a test.
    std::size_t baseline_ = 0;

    // Shared by two tests, so the same steps run under the default listing language and under
    // zh-CN.
    void LocalModeRound();

    void SetUp() override {
        ASSERT_TRUE(rig.ok());
        BcdStoreModel system = BcdStoreModel::New("partition=\\Device\\HarddiskVolume1");
        win7 = system.AddLoader(kWin7Description, "C:", true);
        system.current = win7;
        ASSERT_TRUE(system.Save(rig.SystemStore()));
        BcdEditSetup setup;
        // Reports the boot hive as loaded; the shipped-editor test below answers false instead.
        setup.bcd_hive_loaded = [] { return true; };
        bcd = rig.MakeEditor(setup);
        // The running system's store is loaded: the computer boots through it.
        ASSERT_TRUE(bcd->IsBCDSystem());
        ASSERT_TRUE(bcd->SystemStoreLoaded());
        baseline_ = rig.EditorCalls().size();
    }

    // The editor calls of the test itself.
    std::vector<world::CallRecord> Calls() const {
        auto all = rig.EditorCalls();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(baseline_));
        return all;
    }
    std::size_t SystemStoreCalls() const {
        std::size_t n = 0;
        // Calls against the computer's store carry this tool name: the export test expects its
        // /export and its store-less /timeout both to count here, while /store calls are logged as
        // plain "bcdedit".
        for (const auto& c : Calls()) n += c.tool == "bcdedit SYSTEM STORE" ? 1 : 0;
        return n;
    }

    // A store file of its own (a name with a blank), holding one loader.
    std::string NamedStore(const std::string& name = "stick store.bcd") {
        // A store of its own on E:, so no command on it may reach the system store; the blank in
        // the default name makes the /store path need quotes.
        BcdStoreModel m = BcdStoreModel::New("partition=E:");
        m.AddLoader("PE", "E:");
        const std::string path = rig.scratch() / name;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(m.Save(path));
        return path;
    }
};

TEST_F(BcdEditTest, TheSystemEditorIsUsed) {
    EXPECT_TRUE(bcd->UsesSystemEditor());
    // Compared with SamePath rather than ==, so two spellings of the same file path still match.
    EXPECT_TRUE(SamePath(bcd->BcdEditPath(), test::SystemEditor()));
}

// What the stand-in received, argument for argument, is what we meant: the
// command line it logged is the golden one, and the store it changed shows
// the texts unchanged.
TEST_F(BcdEditTest, CommandLinesReachTheEditorAsWritten) {
    const std::string store = NamedStore();
    const std::string e = test::QuotedSystemEditor();
    // Every command on the named store carries this /store part right after the quoted editor.
    const std::string s = " /store \"" + store + "\"";
    // Quotes, non-ASCII text and a trailing backslash: in the command line the quotes become \"
    // and the final backslash is doubled so that it does not escape the closing quote.
    const std::string title = R"(Kelvarin "PE" 本地\)";

    // CreateEntry takes the identifier by reference and may rewrite it; with a fixed identifier it
    // must come back the same, letter case aside.
    std::string id = std::string(bcd::kRamdiskOptions);
    // With an empty title and an empty application the command becomes "/create {id} /device", the
    // first expected line.
    ASSERT_TRUE(bcd->CreateEntry(store, id, "", "")) << bcd->LastError();
    EXPECT_TRUE(SameText(id, bcd::kRamdiskOptions)) << id;
    std::string made = std::string(bcd::kLocalModeEntry);
    ASSERT_TRUE(bcd->CreateEntry(store, made, title, "OSLOADER")) << bcd->LastError();
    EXPECT_TRUE(SameText(made, bcd::kLocalModeEntry)) << made;
    const std::string loader(bcd::kLocalModeEntry);
    ASSERT_TRUE(bcd->SetValue(store, loader, "path", "\\")) << bcd->LastError();
    ASSERT_TRUE(bcd->SetValue(store, loader, "device",
                              R"(ramdisk=[D:]\VODU\10PE64.wim,{2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D})"));
    ASSERT_TRUE(bcd->AddToDisplayOrder(store, loader));
    ASSERT_TRUE(bcd->SetDefault(store, loader));
    ASSERT_TRUE(bcd->SetTimeout(store, 7));
    ASSERT_TRUE(bcd->DeleteValue(store, loader, "path"));
    std::string copy;
    // The copy's identifier is known only from the editor's answer, so it is checked to be a GUID
    // and then spliced into the last expected line.
    ASSERT_TRUE(bcd->CopyEntry(store, loader, "copy of it", copy));
    ASSERT_TRUE(bcd::IsGuidIdentifier(copy)) << copy;
    ASSERT_TRUE(bcd->DeleteEntry(store, copy));

    // One line per call above, in the same order; the identifiers appear in upper case because the
    // command lines carry the constants as written.
    const std::vector<std::string> expected = {
        e + s + " /create {2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D} /device",
        e + s + R"( /create {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} /d "Kelvarin \"PE\" 本地\\" /application OSLOADER)",
        e + s + R"( /set {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} path "\\")",
        e + s + R"( /set {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} device "ramdisk=[D:]\VODU\10PE64.wim,{2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D}")",
        e + s + " /displayorder {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} /addlast",
        e + s + " /default {287B6FE4-E934-4199-A32E-DAB43F1AF9ED}",
        e + s + " /timeout 7",
        e + s + " /deletevalue {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} path",
        e + s + R"( /copy {287B6FE4-E934-4199-A32E-DAB43F1AF9ED} /d "copy of it")",
        e + s + " /delete " + copy,
    };
    const auto calls = Calls();
    // The count is asserted first, so the indexed loop below never reads past either vector.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].cmdline, expected[i]);
        EXPECT_EQ(calls[i].tool, "bcdedit") << calls[i].cmdline;
        EXPECT_EQ(calls[i].exit_code, 0u) << calls[i].cmdline;
    }

    // Read back from the file the commands changed, so the values are checked as stored rather
    // than as sent.
    const BcdStoreModel after = LoadStore(store);
    const standin::BcdObject* entry = after.Find(bcd::kLocalModeEntry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Value("description"), title);
    // The GUID inside the device value is stored in lower case although the command sent it in
    // upper case; only that part differs from the text set above.
    EXPECT_EQ(entry->Value("device"), R"(ramdisk=[D:]\VODU\10PE64.wim,{2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d})");
    // Compared with the entry's own id rather than the constant, since the store may keep the id
    // in another letter case.
    EXPECT_EQ(after.BootMgr()->Value("default"), entry->id);
    EXPECT_EQ(after.BootMgr()->Value("timeout"), "7");
    EXPECT_EQ(after.Find(copy), nullptr);
    // Nothing of this went to the computer's own store.
    EXPECT_EQ(SystemStoreCalls(), 0u);
}

TEST_F(BcdEditTest, OnlyTheExportAndUnnamedCommandsReachTheSystemStore) {
    // The blank in the name checks that the export path reaches the editor quoted.
    const std::string exported = rig.scratch() / "backup of the store.bcd";
    ASSERT_TRUE(bcd->ExportStore(exported)) << bcd->LastError();
    const auto a = ReadFileBytes(exported);
    const auto b = ReadFileBytes(rig.SystemStore());
    ASSERT_TRUE(a && b);
    // The exported file must equal the system store byte for byte.
    EXPECT_EQ(*a, *b);
    // An empty store argument means the computer's store, so no /store part is added.
    ASSERT_TRUE(bcd->SetTimeout({}, 3));
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].cmdline, test::QuotedSystemEditor() + " /export \"" + exported + "\"");
    EXPECT_EQ(calls[1].cmdline, test::QuotedSystemEditor() + " /timeout 3");
    EXPECT_EQ(SystemStoreCalls(), 2u);
}

TEST_F(BcdEditTest, ANamedStoreThatIsMissingOrNoHiveFailsWithoutRunningTheEditor) {
    const std::string missing = rig.scratch() / "no such store.bcd";
    const std::string text = rig.scratch() / "not a hive.bcd";
    ASSERT_TRUE(WriteFileAtomic(text, "this is not a registry hive"));
    const std::string short_file = rig.scratch() / "short.bcd";
    ASSERT_TRUE(WriteFileAtomic(short_file, "reg"));
    const auto before = ReadFileBytes(rig.SystemStore());
    // Four bad stores: a missing file, a text file, a three-byte file and a folder path that ends
    // in a separator.
    for (const std::string& store : {missing, text, short_file, rig.scratch().path() + "\\"}) {
        std::string id = std::string(bcd::kLocalModeEntry), listing, out;
        EXPECT_FALSE(bcd->CreateEntry(store, id, "Kelvarin_WinPE", "OSLOADER")) << store;
        // The failure message must contain the refused store path.
        EXPECT_NE(bcd->LastError().find(store), std::string::npos) << bcd->LastError();
        EXPECT_FALSE(bcd->SetDefault(store, std::string(bcd::kLocalModeEntry))) << store;
        EXPECT_FALSE(bcd->DeleteEntry(store, win7)) << store;
        EXPECT_FALSE(bcd->DeleteValue(store, win7, "locale")) << store;
        EXPECT_FALSE(bcd->SetValue(store, win7, "description", "x")) << store;
        EXPECT_FALSE(bcd->AddToDisplayOrder(store, win7)) << store;
        EXPECT_FALSE(bcd->SetTimeout(store, 1)) << store;
        EXPECT_FALSE(bcd->CopyEntry(store, win7, "x", out)) << store;
        EXPECT_FALSE(bcd->Enumerate(store, true, true, listing)) << store;
        EXPECT_FALSE(bcd->DeleteByDescription(store, kWin7Description)) << store;
        EXPECT_FALSE(bcd->EntryExists(store, win7)) << store;
        // The queries fail by returning an empty device and status 0 rather than false.
        EXPECT_EQ(bcd->GetDevice(store, "{bootmgr}", false), "") << store;
        EXPECT_EQ(bcd->GetLocalModeStatus(store), 0) << store;
    }
    // Every refusal comes before the editor would run: no call is logged and the system store's
    // bytes stay the same.
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(SystemStoreCalls(), 0u);
    const auto after = ReadFileBytes(rig.SystemStore());
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*before, *after);
}

TEST_F(BcdEditTest, ASecondLineIsTheReasonOfAFailure) {
    std::string id = win7;
    // The identifier already exists; only the last line of the editor's answer becomes LastError,
    // as the three texts below show.
    EXPECT_FALSE(bcd->CreateEntry({}, id, "again", "OSLOADER"));
    EXPECT_EQ(bcd->LastError(), "Cannot create a file when that file already exists.");
    EXPECT_FALSE(bcd->SetDefault({}, "{0badc0de-0000-4000-8000-000000000000}"));
    EXPECT_EQ(bcd->LastError(), "The system cannot find the file specified.");
    EXPECT_FALSE(bcd->SetValue({}, win7, "nosuchelement", "1"));
    EXPECT_EQ(bcd->LastError(), "Element not found.");
    // A success clears the LastError left by the previous failure.
    EXPECT_TRUE(bcd->SetValue({}, win7, "locale", "en-US"));
    EXPECT_EQ(bcd->LastError(), "");
    // A failing tool that prints nothing is a failure too.
    ASSERT_TRUE(rig.world().AddFault({"bcdedit.timeout", 0, "", 1}));
    EXPECT_FALSE(bcd->SetTimeout({}, 9));
    EXPECT_FALSE(bcd->LastError().empty());
    // The failed /timeout left the store's timeout as SetUp saved it.
    EXPECT_EQ(LoadStore(rig.SystemStore()).BootMgr()->Value("timeout"), "30");
}

TEST_F(BcdEditTest, TheWellKnownEntriesAreNeverDeleted) {
    for (const char* id : {"{bootmgr}", "{current}", "{default}", "{9DEA862C-5CDD-4E70-ACC1-F32B344D4795}"}) {
        EXPECT_FALSE(bcd->DeleteEntry({}, id)) << id;
    }
    // Not one call: these identifiers are refused before any command is built, and the running
    // system's loader is still there.
    EXPECT_TRUE(Calls().empty());
    EXPECT_NE(LoadStore(rig.SystemStore()).Find(win7), nullptr);
}

TEST_F(BcdEditTest, DeleteByDescriptionRemovesEveryCopyButNeverTheRunningSystem) {
    BcdStoreModel m = LoadStore(rig.SystemStore());
    // Two loaders share one description, and a single call must remove both.
    const std::string a = m.AddLoader("启动Kelvarin本地模式", "D:");
    const std::string b = m.AddLoader("启动Kelvarin本地模式", "D:");
    const std::string other = m.AddLoader("Something else", "D:");
    ASSERT_TRUE(m.Save(rig.SystemStore()));
    EXPECT_TRUE(bcd->DeleteByDescription({}, "启动Kelvarin本地模式"));
    m = LoadStore(rig.SystemStore());
    EXPECT_EQ(m.Find(a), nullptr);
    EXPECT_EQ(m.Find(b), nullptr);
    EXPECT_NE(m.Find(other), nullptr);
    // With no matching entry left, the call still reports success.
    EXPECT_TRUE(bcd->DeleteByDescription({}, "启动Kelvarin本地模式"));  // none left: done

    // The running system carries the description: it is listed as {current}
    // and stays; so does the default entry.
    EXPECT_FALSE(bcd->DeleteByDescription({}, kWin7Description));
    EXPECT_NE(LoadStore(rig.SystemStore()).Find(win7), nullptr);
    // Listing the running system as {current} must never turn into a delete of it.
    for (const auto& c : Calls()) EXPECT_EQ(c.cmdline.find("/delete {current}"), std::string::npos);
}

TEST_F(BcdEditTest, DeleteByDescriptionEndsWhenDeletesFailOrChangeNothing) {
    BcdStoreModel m = LoadStore(rig.SystemStore());
    for (int i = 0; i < 3; ++i) m.AddLoader("old title", "D:");
    ASSERT_TRUE(m.Save(rig.SystemStore()));
    // Counts delete commands over the whole test, so the second phase's count includes the first
    // phase's single call.
    auto deletes = [&] {
        std::size_t n = 0;
        for (const auto& c : Calls()) n += c.cmdline.find(" /delete ") != std::string::npos ? 1 : 0;
        return n;
    };

    // Every delete fails: the first failure ends the loop.
    ASSERT_TRUE(rig.world().AddFault({"bcdedit.delete", 0,
                                      "An error occurred while attempting to delete the specified entry.\r\n"
                                      "Access is denied.",
                                      1}));
    EXPECT_FALSE(bcd->DeleteByDescription({}, "old title"));
    EXPECT_EQ(bcd->LastError(), "Access is denied.");
    // Three entries match but only one delete runs: the first failure stops the loop, and its last
    // output line becomes LastError.
    EXPECT_EQ(deletes(), 1u);

    // Every delete claims success and changes nothing: the loop ends at the
    // entry that is still there.
    ASSERT_TRUE(rig.world().AddFault({"bcdedit.delete", 0, "The operation completed successfully.", 0}));
    EXPECT_FALSE(bcd->DeleteByDescription({}, "old title"));
    // Only one more delete: the entry is still listed after a delete that claimed success, so the
    // loop ends instead of trying it again.
    EXPECT_EQ(deletes(), 2u);
    // Nothing was removed, so the store holds as many objects as the model saved above.
    EXPECT_EQ(LoadStore(rig.SystemStore()).objects.size(), m.objects.size());
}

// The round the install and uninstall tasks make in the computer's own
// store: the entries are made, local mode becomes the default, the default
// before it is recorded; then the entries go and that default comes back.
void BcdEditTest::LocalModeRound() {
    // Manager over a backup folder, this editor and the rig's disks; it reads the previous default
    // through the editor.
    TLocalPEManagerClass local(rig.scratch() / "Backup", *bcd, rig.disks().Disks());
    // Status is 0 before any local-mode entry exists, 1 once the loader exists and 2 once it is
    // the default, as the checks below show.
    EXPECT_EQ(bcd->GetLocalModeStatus({}), 0);
    EXPECT_TRUE(SameText(local.GetPreviousDefault(), win7)) << local.GetPreviousDefault();

    // The ramdisk options entry holds the SDI device and path; the loader's device value below
    // ends with its identifier.
    std::string options = std::string(bcd::kRamdiskOptions);
    ASSERT_TRUE(bcd->CreateEntry({}, options, "", "")) << bcd->LastError();
    ASSERT_TRUE(bcd->SetValue({}, options, "ramdisksdidevice", "partition=D:"));
    ASSERT_TRUE(bcd->SetValue({}, options, "ramdisksdipath", R"(\VODU\Boot.sdi)"));
    std::string loader = std::string(bcd::kLocalModeEntry);
    ASSERT_TRUE(bcd->CreateEntry({}, loader, "Kelvarin_WinPE", "OSLOADER")) << bcd->LastError();
    const std::string ramdisk = R"(ramdisk=[D:]\VODU\10PE64.wim,{2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D})";
    ASSERT_TRUE(bcd->SetValue({}, loader, "device", ramdisk));
    ASSERT_TRUE(bcd->SetValue({}, loader, "path", R"(\windows\system32\boot\winload.exe)"));
    ASSERT_TRUE(bcd->SetValue({}, loader, "osdevice", ramdisk));
    ASSERT_TRUE(bcd->SetValue({}, loader, "winpe", "Yes"));
    ASSERT_TRUE(bcd->AddToDisplayOrder({}, loader));
    EXPECT_TRUE(bcd->EntryExists({}, std::string(bcd::kLocalModeEntry)));
    // With true, the device value is cut down to the image path:
    // ramdisk=[D:]\VODU\10PE64.wim,{...} gives D:\VODU\10PE64.wim.
    EXPECT_EQ(bcd->GetDevice({}, loader, true), R"(D:\VODU\10PE64.wim)");
    EXPECT_EQ(bcd->GetLocalModeStatus({}), 1);

    ASSERT_TRUE(bcd->SetDefault({}, loader));
    EXPECT_EQ(bcd->GetLocalModeStatus({}), 2);
    // Local mode as the default is never recorded as the one before it.
    EXPECT_TRUE(SameText(local.GetPreviousDefault(), win7)) << local.GetPreviousDefault();

    ASSERT_TRUE(bcd->DeleteEntry({}, loader));
    ASSERT_TRUE(bcd->DeleteEntry({}, options));
    // The previous default is read again after the deletes, and it restores win7 as the default.
    ASSERT_TRUE(bcd->SetDefault({}, local.GetPreviousDefault()));
    EXPECT_EQ(bcd->GetLocalModeStatus({}), 0);
    EXPECT_FALSE(bcd->EntryExists({}, std::string(bcd::kLocalModeEntry)));
    const BcdStoreModel after = LoadStore(rig.SystemStore());
    EXPECT_EQ(after.BootMgr()->Value("default"), win7);
    // The display order is back to the single running-system loader.
    EXPECT_EQ(*after.BootMgr()->Get("displayorder"), std::vector<std::string>{win7});
}

TEST_F(BcdEditTest, LocalModeEntriesComeAndGoAndThePreviousDefaultReturns) { LocalModeRound(); }

// A Chinese Windows names the identifier line "标识符".
TEST_F(BcdEditTest, TheSameRoundWithAChineseEditor) {
    // Name of the environment variable that chooses the language; with zh-CN set, the listing
    // labels identifiers in Chinese.
    const std::wstring name = ToWide(standin::kLanguageEnvironment);
    SetEnvironmentVariableW(name.c_str(), L"zh-CN");
    std::string listing;
    ASSERT_TRUE(bcd->Enumerate({}, true, false, listing));
    // The listing must use the Chinese label before the round starts, so the round really parses a
    // Chinese listing.
    EXPECT_NE(listing.find("标识符"), std::string::npos) << listing;
    LocalModeRound();
    // Passing nullptr removes the variable, so later tests in the process get the default
    // language.
    SetEnvironmentVariableW(name.c_str(), nullptr);
}

// A computer without an editor of its own (Windows XP) uses the one shipped
// with the program: only from a folder closed to everyone but
// administrators, and only while it passes its hash test.
TEST(BcdEditShipped, TheShippedEditorRunsOnlyFromAClosedFolderAndWhileItsHashHolds) {
    test::ScratchFolder scratch("bcd-shipped");
    ASSERT_TRUE(scratch.ok());
    // Without an editor on the system, TBCDEditClass has to fall back to the shipped one that is
    // set up below.
    ASSERT_FALSE(FileExists(test::SystemEditor())) << "this prefix has an editor of its own";
    world::TestWorld w(scratch.path());
    ASSERT_TRUE(w.ok());
    const std::string bin = scratch / "Data\\Bin";
    ASSERT_TRUE(ForceDirectories(bin));
    const std::string shipped = bin + "\\bcdedit.exe";
    // Copies the test editor program into Data\Bin, where it serves as the shipped editor.
    ASSERT_TRUE(CopyFileW(ToWide(test::StandInPath("bcdedit")).c_str(), ToWide(shipped).c_str(), FALSE));
    test::SystemStoreFile store(scratch / "system.bcd");
    ASSERT_TRUE(BcdStoreModel::New().Save(store.path()));
    DiskSystem disks(std::make_unique<world::WorldDiskPlatform>(w.Folder()));

    // Decides what the verify callback answers; it is flipped to true halfway through the test.
    bool genuine = false;
    std::vector<std::string> verified;
    BcdEditSetup setup;
    setup.shipped_editor = shipped;
    // Records every file that is checked, so the test can count the checks and see which file they
    // named.
    setup.verify_shipped = [&](const std::string& file) {
        verified.push_back(file);
        return genuine;
    };
    // Reports the hive as not loaded, unlike the fixture.
    setup.bcd_hive_loaded = [] { return false; };
    TBCDEditClass bcd(disks.Disks(), setup);
    EXPECT_FALSE(bcd.UsesSystemEditor());
    EXPECT_EQ(bcd.BcdEditPath(), shipped);

    // Verification fails, so the call fails with "File verify error" and nothing is run.
    EXPECT_FALSE(bcd.SetTimeout({}, 4));
    EXPECT_EQ(bcd.LastError(), "File verify error");
    EXPECT_TRUE(w.Calls().empty());

    genuine = true;
    // The same call with a passing check runs the shipped editor once, quoted and with no /store
    // part.
    EXPECT_TRUE(bcd.SetTimeout({}, 4)) << bcd.LastError();
    ASSERT_EQ(w.Calls().size(), 1u);
    EXPECT_EQ(w.Calls()[0].cmdline, "\"" + shipped + "\" /timeout 4");
    // Two checks, both of the shipped file: the failed first call did not stop the second from
    // checking again and then running.
    EXPECT_EQ(verified, (std::vector<std::string>{shipped, shipped}));
}

}  // namespace
}  // namespace kv
