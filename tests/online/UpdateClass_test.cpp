// The update checker over stand-ins: where it asks for the document and in
// what order, what it does with the cached copy, which files each check level
// fetches, and what it refuses from a document.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "online/UpdateClass.h"

namespace kv {
namespace {

struct Web final : IUpdateWeb {
    std::map<std::string, std::pair<int, std::string>> answers;  // url -> status, body; others fail
    // Every requested address in order; tests compare it against the expected rounds.
    std::vector<std::string> asked;
    bool aborted = false;
    // A known address reports its status and body even when the status is an error; any other
    // address fails without touching status or body.
    Status GetText(const std::string& url, std::string& body, int& status) override {
        asked.push_back(url);
        const auto it = answers.find(url);
        if (it == answers.end()) return Status::Fail("refused");
        status = it->second.first;
        body = it->second.second;
        return Status::Ok();
    }
    void Abort() override { aborted = true; }
    void ResetAbort() override { aborted = false; }
    bool Aborted() const override { return aborted; }
    // Only absolute addresses are combined; relative ones fail so the checker's own fallback
    // resolution is exercised.
    Result<std::string> Combine(const std::string&, const std::string& relative) override {
        if (relative.find("://") != std::string::npos) return Result<std::string>::Ok(relative);
        return Result<std::string>::Fail("let the fallback do it");
    }
};

// One in-memory file: the fingerprint stands in for its content hash.
struct LocalFile {
    std::string fingerprint;
    std::int64_t size = 0;
    std::string version;
};

struct Files final : IUpdateFiles {
    std::map<std::string, LocalFile> files;
    std::vector<std::string> deleted;
    bool Exists(const std::string& path) override { return files.count(path) != 0; }
    // A missing file reports size -1 and, below, empty fingerprint and version.
    std::int64_t Size(const std::string& path) override { return files.count(path) ? files[path].size : -1; }
    std::string Fingerprint(const std::string& path) override { return files.count(path) ? files[path].fingerprint : ""; }
    std::string Version(const std::string& path) override { return files.count(path) ? files[path].version : ""; }
    // Records every delete attempt, even of missing paths, so a test can prove nothing was deleted
    // at all.
    bool Delete(const std::string& path) override {
        deleted.push_back(path);
        return files.erase(path) != 0;
    }
    bool MakeFolder(const std::string&) override { return true; }
    // Copies the entry as it is, creating an empty one if the source is missing; the source stays.
    Status CopyReplace(const std::string& from, const std::string& to) override {
        files[to] = files[from];
        return Status::Ok();
    }
    // Unlike CopyReplace, moving a missing source fails, and the source entry is removed.
    Status Move(const std::string& from, const std::string& to) override {
        if (!files.count(from)) return Status::Fail("no " + from);
        files[to] = files[from];
        files.erase(from);
        return Status::Ok();
    }
    bool SetWriteTime(const std::string&, std::int64_t) override { return true; }
    // The name an old file is moved aside to, checked after a program update.
    std::string AsideName(const std::string& file) override { return file + ".old"; }
    bool Is7zArchive(const std::string&) override { return false; }
};

struct Host final : IUpdateHost {
    bool online_edition = true, online = true;
    std::string channel, cached;
    std::string primary = "https://p:99/", fallback = "http://f:88/";
    std::map<std::string, std::string>* hash_list = nullptr;  // path -> recorded fingerprint
    Files* files = nullptr;
    std::vector<std::string> recorded;
    bool OnlineEdition() override { return online_edition; }
    std::string Channel() override { return channel; }
    std::string PrimaryServer() override { return primary; }
    std::string FallbackServer() override { return fallback; }
    bool IsOnline() override { return online; }
    std::string CachedDocument() override { return cached; }
    void SetCachedDocument(const std::string& text) override { cached = text; }
    std::string ProgramFile() override { return "C:\\K\\Kelvarin.exe"; }
    std::string ProgramDir() override { return "C:\\K\\"; }
    std::string WorkDir() override { return "C:\\T\\"; }
    std::string ProgramVersion() override { return "1.0.0.0"; }
    bool StartedWithoutParams() override { return true; }
    int BranchNumber() override { return 0; }
    // True only when the hash list has an entry for the path, the file exists, and the entry
    // equals the file's current fingerprint.
    bool VerifyFile(const std::string& path) override {
        return hash_list->count(path) && files->Exists(path) && (*hash_list)[path] == files->Fingerprint(path);
    }
    // Stores the file's current fingerprint in the shared hash list, the same map VerifyFile
    // reads.
    void RecordFileHash(const std::string& path) override {
        recorded.push_back(path);
        (*hash_list)[path] = files->Fingerprint(path);
    }
    void SetDefaultMode(int) override {}
    void SetOnlineLists(const std::string&, bool, const std::string&) override {}
    Status Extract(const std::string&, const std::string&, const std::vector<std::string>&) override {
        return Status::Ok();
    }
};

// WaitFor always times out: it records the wait and advances the time, so retry spacing can be
// checked without sleeping.
struct Clock final : IClock {
    std::vector<std::uint32_t> waits;
    std::uint32_t now = 1000;
    std::uint32_t Now() override { return now; }
    void Sleep(std::uint32_t ms) override { now += ms; }
    bool WaitFor(Event&, std::uint32_t ms) override {
        waits.push_back(ms);
        now += ms;
        return false;
    }
};

struct Downloads final : IComponentDownloads {
    std::recursive_mutex lock;
    std::vector<const TModuleItem*> added;
    int retries = 0;
    std::recursive_mutex& Lock() override { return lock; }
    bool Add(IDownloadOwner& owner, DownloadWindowPurpose, std::uint8_t) override {
        // The owner must be a TModuleItem for the tests to read it; any other owner would be
        // recorded as a null pointer.
        added.push_back(dynamic_cast<const TModuleItem*>(&owner));
        return true;
    }
    void Retry() override { ++retries; }
};

class Checker : public ::testing::Test {
protected:
    // Raw pointers are taken before ownership moves into the checker and stay valid as long as
    // checker lives.
    Checker() {
        auto h = std::make_unique<Host>();
        auto w = std::make_unique<Web>();
        auto f = std::make_unique<Files>();
        auto c = std::make_unique<Clock>();
        auto d = std::make_unique<Downloads>();
        host = h.get();
        web = w.get();
        files = f.get();
        clock = c.get();
        downloads = d.get();
        // The host reads the fixture's own hash_list, so tests edit fingerprints directly in that
        // map.
        host->hash_list = &hash_list;
        host->files = files;
        checker = std::make_unique<TUpdateClass>(std::move(h), std::move(w), std::move(f), std::move(c), std::move(d));
    }
    // A file that is in place and listed in the hash list.
    void Intact(const std::string& path, const std::string& fingerprint, std::int64_t size = 10) {
        // The fingerprint in place and the one listed agree, so VerifyFile holds for this path.
        files->files[path] = {fingerprint, size, ""};
        hash_list[path] = fingerprint;
    }
    // Only the fallback address answers, so each check first asks both primary addresses in vain.
    void Serve(const std::string& document) { web->answers["http://f:88/v1/update.json"] = {200, document}; }

    Host* host;
    Web* web;
    Files* files;
    Clock* clock;
    Downloads* downloads;
    // Declared before checker and so destroyed after it, keeping the host's pointer valid
    // throughout.
    std::map<std::string, std::string> hash_list;
    std::unique_ptr<TUpdateClass> checker;
};

TEST_F(Checker, AsksPrimaryWithChannelThenPlainThenFallbackAndRetriesSpaced) {
    const struct {
        const char* channel;
        bool online;
        std::vector<std::string> round;
        std::vector<std::uint32_t> waits;
    } cases[] = {
        {"qd7", true,
         {"https://p:99/v1_qd7/update.json", "https://p:99/v1/update.json", "http://f:88/v1/update.json"},
         {500, 1000, 1500}},
        {"", true, {"https://p:99/v1/update.json", "https://p:99/v1/update.json", "http://f:88/v1/update.json"},
         {500, 1000, 1500}},
        // Offline there is nobody to wait for.
        {"qd7", false,
         {"https://p:99/v1_qd7/update.json", "https://p:99/v1/update.json", "http://f:88/v1/update.json"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + (c.online ? " online" : " offline"));
        host->channel = c.channel;
        host->online = c.online;
        web->asked.clear();
        clock->waits.clear();
        // Everything answers 404 but the last address, which refuses.
        web->answers = {{c.round[0], {404, "no"}}, {c.round[1], {500, "no"}}};
        checker->CheckComponents(3, true, 1, 1);
        std::vector<std::string> expected;
        // Online there are four rounds: the first plus one after each of three waits that grow by
        // 500 ms. Offline there is one round and no waits.
        for (std::size_t i = 0; i < 1 + c.waits.size(); ++i) expected.insert(expected.end(), c.round.begin(), c.round.end());
        EXPECT_EQ(web->asked, expected);
        EXPECT_EQ(clock->waits, c.waits);
        // With no usable answer the service stays off and nothing counts as complete.
        EXPECT_FALSE(checker->ServiceEnabled());
        EXPECT_FALSE(checker->BasicComplete());
    }
}

TEST_F(Checker, TheFirstAnswerWinsAndOnlyHttpsCountsAsSecure) {
    // The body is padded with spaces and CRLF; DocumentText shows it stored trimmed.
    web->answers["https://p:99/v1/update.json"] = {200, "  {\"basic\":[]}\r\n"};
    checker->CheckComponents(3, true, 1, 1);
    // The first 200 answer ends the round, so nothing more is asked.
    EXPECT_EQ(web->asked, (std::vector<std::string>{"https://p:99/v1/update.json"}));
    EXPECT_EQ(checker->DocumentText(), "{\"basic\":[]}");
    EXPECT_TRUE(checker->DocumentSecure());
    EXPECT_TRUE(checker->ServiceEnabled());

    web->answers.clear();
    web->asked.clear();
    Serve("{\"basic\":[]}");
    checker->CheckComponents(3, true, 1, 1);
    // Both primary attempts fail before the fallback answers.
    EXPECT_EQ(web->asked.size(), 3u);
    EXPECT_EQ(checker->DocumentUrl(), "http://f:88/v1/update.json");
    EXPECT_FALSE(checker->DocumentSecure());
}

TEST_F(Checker, TheCachedCopyServesWhenNoServerAnswers) {
    host->cached = R"({"basic":[{"type":1,"tags":"2","name":"a.bin","hash":"AA"}]})";
    // The file matches the listed fingerprint AA, so the cached item is intact and the basic part
    // complete.
    Intact("C:\\K\\a.bin", "AA");
    checker->CheckComponents(4, true, 0, 0);
    EXPECT_EQ(web->asked.size(), 3u);
    EXPECT_TRUE(clock->waits.empty());
    EXPECT_TRUE(checker->ServiceEnabled());
    EXPECT_TRUE(checker->BasicComplete());
    // A document from the cache is not counted as secure here.
    EXPECT_FALSE(checker->DocumentSecure());
}

TEST_F(Checker, AnUnreadableAnswerFallsBackToTheCachedCopyOnce) {
    host->cached = R"({"enable":"true"})";
    // The fallback answers with text that is not JSON.
    Serve("<html>maintenance</html>");
    checker->CheckComponents(3, true, 1, 1);
    // The cached copy's enable value replaced the unreadable answer.
    EXPECT_TRUE(checker->ServiceEnabled());
    host->cached = "also not json";
    checker->CheckComponents(3, true, 1, 1);
    // With both the answer and the cache unreadable the service is off and no document text is
    // kept.
    EXPECT_FALSE(checker->ServiceEnabled());
    EXPECT_EQ(checker->DocumentText(), "");
}

TEST_F(Checker, EnableFalseAsTextSwitchesTheServiceOff) {
    // The item's file is missing, yet enable given as the text "false" stops it from being queued.
    Serve(R"({"enable":"false","basic":[{"type":1,"tags":"2","name":"a.bin","hash":"AA","url":"a.bin"}]})");
    checker->CheckComponents(4, false, 0, 0);
    EXPECT_FALSE(checker->ServiceEnabled());
    EXPECT_TRUE(downloads->added.empty());
}

// Level 0 fetches what is missing or damaged, level 1 only what is intact but
// differs from what is published, level 2 both.
TEST_F(Checker, LevelsDecideWhichFilesAreFetched) {
    // Missing: no file. Damaged: present, but the hash list disagrees. Old: intact but its
    // fingerprint differs from the published NEW. Current: intact and equal to NEW.
    enum class Local { Missing, Damaged, Old, Current };
    const struct {
        int level;
        Local local;
        bool fetched;
    } cases[] = {
        {0, Local::Missing, true}, {0, Local::Damaged, true}, {0, Local::Old, false}, {0, Local::Current, false},
        {1, Local::Missing, false}, {1, Local::Damaged, false}, {1, Local::Old, true}, {1, Local::Current, false},
        {2, Local::Missing, true}, {2, Local::Damaged, true}, {2, Local::Old, true}, {2, Local::Current, false},
    };
    Serve(R"({"basic":[{"type":1,"tags":"2","name":"Data\\Bin\\t.exe","hash":"NEW","size":10,
                        "url":"../files/t.exe"}]})");
    const std::string path = "C:\\K\\Data\\Bin\\t.exe";
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " local " + std::to_string(int(c.local)));
        files->files.clear();
        hash_list.clear();
        downloads->added.clear();
        // Clears the pending downloads left by the previous case so each case starts empty.
        checker->DownloadsFinished();
        switch (c.local) {
            case Local::Missing: break;
            // The file's fingerprint equals the published one, but the listed OTHER makes
            // VerifyFile fail.
            case Local::Damaged: files->files[path] = {"NEW", 10, ""}; hash_list[path] = "OTHER"; break;
            case Local::Old: Intact(path, "OLD"); break;
            case Local::Current: Intact(path, "NEW"); break;
        }
        // The return value tells whether anything was found to fetch; here it must match the
        // queue.
        const bool found = checker->CheckComponents(4, false, 0, static_cast<std::uint8_t>(c.level));
        EXPECT_EQ(found, c.fetched);
        EXPECT_EQ(checker->BasicComplete(), !c.fetched);
        EXPECT_EQ(checker->MissingFiles(), c.fetched ? std::vector<std::string>{"Data\\Bin\\t.exe"}
                                                     : std::vector<std::string>{});
        ASSERT_EQ(downloads->added.size(), c.fetched ? 1u : 0u);
        if (c.fetched) {
            const TModuleItem& item = *downloads->added[0];
            // The stand-in's combiner declines, so the fallback keeps the
            // document's folder and the name after the last "/".
            EXPECT_EQ(item.URL, "http://f:88/v1/t.exe");
            EXPECT_EQ(item.TargetFile, path);
            // Expected size and hash come from the document's size and hash fields.
            EXPECT_EQ(item.ExpectedSize(), 10);
            EXPECT_EQ(item.ExpectedHash().hex, "NEW");
            EXPECT_EQ(item.ExpectedHash().kind, xl::kHashFingerprint);
            EXPECT_FALSE(checker->DownloadsDone().IsSet());
        }
    }
}

TEST_F(Checker, AnItemWithoutAddressOrFingerprintIsListedButNotFetched) {
    // The third item has empty tags, so no tag bit matches and it is ignored altogether.
    Serve(R"({"basic":[{"type":1,"tags":"2","name":"nourl.bin","hash":"AA"},
                       {"type":1,"tags":"2","name":"nohash.bin","url":"nohash.bin"},
                       {"type":1,"tags":"","name":"untagged.bin","hash":"BB","url":"u.bin"}]})");
    EXPECT_TRUE(checker->CheckComponents(4, false, 0, 0));
    // Items lacking an address or a fingerprint are still reported missing, in document order; the
    // untagged one is absent.
    EXPECT_EQ(checker->MissingFiles(), (std::vector<std::string>{"nourl.bin", "nohash.bin"}));
    EXPECT_TRUE(downloads->added.empty());
    // Nothing was queued, so the downloads-done event is already set.
    EXPECT_TRUE(checker->DownloadsDone().IsSet());
}

// D17: a name from the document that leaves the program folder is refused:
// never listed, fetched or deleted.
TEST_F(Checker, NamesThatEscapeTheProgramFolderAreRefused) {
    // Parent-folder escapes, an absolute drive path, UNC and device prefixes, reserved device
    // names, an alternate data stream and a Unix absolute path.
    for (const char* name : {"..\\evil.dll", "Data\\..\\..\\evil.dll", "C:\\Windows\\evil.dll", "\\\\srv\\share\\x",
                             "\\\\?\\C:\\x", "CON", "Data\\nul.txt", "a.bin:stream", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        std::string escaped;
        // Doubles each backslash so the name survives as a JSON string literal.
        for (const char* p = name; *p; ++p) {
            if (*p == '\\') escaped += '\\';
            escaped += *p;
        }
        files->deleted.clear();
        downloads->added.clear();
        // Each name appears three times: as a single file, as a set entry marked for deletion, and
        // as a set's folder.
        Serve(R"({"basic":[{"type":1,"tags":"2","name":")" + escaped + R"(","hash":"AA","url":"x.bin"},
                           {"type":2,"tags":"2","name":"set","dir":"Data","hash":"BB","url":"s.7z",
                            "file":[{"name":")" + escaped + R"(","delete":true}]},
                           {"type":2,"tags":"2","name":"set2","dir":")" + escaped + R"(","hash":"CC","url":"t.7z",
                            "file":[{"name":"a.bin","hash":"DD"}]}]})");
        checker->CheckComponents(4, false, 0, 0);
        EXPECT_TRUE(checker->MissingFiles().empty());
        EXPECT_TRUE(downloads->added.empty());
        EXPECT_TRUE(files->deleted.empty());
    }
}

TEST_F(Checker, AProgramUpdateFromAPlainDocumentIsNeitherOfferedNorApplied) {
    // The installed program, whose version equals ProgramVersion, so a 2.0 update is newer.
    files->files["C:\\K\\Kelvarin.exe"] = {"MINE", 100, "1.0.0.0"};
    // filehash names the fingerprint of the downloaded program, NEWEXE, which the applied file
    // below carries.
    const char* doc = R"({"update":{"name":"Kelvarin","ver":"2.0","url":"k.exe","filehash":"NEWEXE","hash":"OTHER"}})";
    Serve(doc);
    checker->CheckComponents(1, false, 1, 1);
    EXPECT_FALSE(checker->NewVersionAnnounced());
    EXPECT_TRUE(downloads->added.empty());
    // The program item as set by the plain check.
    TModuleItem item = checker->ProgramItem();
    files->files["C:\\T\\dl.exe"] = {"NEWEXE", 120, "2.0"};
    // Applying it is refused, and the installed program keeps its fingerprint.
    EXPECT_FALSE(checker->ApplyDownload(item, "C:\\T\\dl.exe"));
    EXPECT_EQ(files->files["C:\\K\\Kelvarin.exe"].fingerprint, "MINE");

    // The same document over HTTPS names an update that is fetched and applied.
    web->answers.clear();
    // Now the primary HTTPS address serves the same document and is asked first.
    web->answers["https://p:99/v1/update.json"] = {200, doc};
    checker->CheckComponents(1, false, 1, 1);
    EXPECT_TRUE(checker->NewVersionAnnounced());
    ASSERT_EQ(downloads->added.size(), 1u);
    TModuleItem secure = *downloads->added[0];
    // The queued item from the secure check is applied.
    EXPECT_TRUE(checker->ApplyDownload(secure, "C:\\T\\dl.exe"));
    EXPECT_EQ(files->files["C:\\K\\Kelvarin.exe"].fingerprint, "NEWEXE");
    // The previous program was moved to the name AsideName gives it.
    EXPECT_EQ(files->files["C:\\K\\Kelvarin.exe.old"].fingerprint, "MINE");
    EXPECT_TRUE(checker->ProgramUpdateApplied());
}

TEST_F(Checker, AFinishedSingleFileIsInstalledAndRecorded) {
    Serve(R"({"basic":[{"type":1,"tags":"2","name":"Data\\a.bin","hash":"NEW","url":"a.bin"}]})");
    checker->CheckComponents(4, false, 0, 0);
    ASSERT_EQ(downloads->added.size(), 1u);
    // FindDownload maps the queued owner back to the checker's own item.
    TModuleItem* item = checker->FindDownload(downloads->added[0]);
    ASSERT_NE(item, nullptr);
    // The downloaded temporary file, with the published fingerprint.
    files->files["C:\\dl\\x.tmp"] = {"NEW", 3, ""};
    ASSERT_TRUE(checker->ApplyDownload(*item, "C:\\dl\\x.tmp"));
    EXPECT_EQ(files->files["C:\\K\\Data\\a.bin"].fingerprint, "NEW");
    EXPECT_EQ(hash_list["C:\\K\\Data\\a.bin"], "NEW");
    // The temporary file is moved into place, not copied.
    EXPECT_FALSE(files->Exists("C:\\dl\\x.tmp"));
    checker->DownloadsFinished();
    EXPECT_TRUE(checker->DownloadsDone().IsSet());
    // After DownloadsFinished the item is no longer known.
    EXPECT_EQ(checker->FindDownload(downloads->added[0]), nullptr);
}

TEST_F(Checker, AnOfflineEditionIsCompleteWithoutAsking) {
    host->online_edition = false;
    // An offline edition neither asks the web nor waits, and counts as complete.
    checker->CheckComponents(3, false, 1, 2);
    EXPECT_TRUE(web->asked.empty());
    EXPECT_TRUE(checker->BasicComplete());
    EXPECT_TRUE(checker->RequestedComplete());
}

TEST_F(Checker, TheBasicBranchIsChosenAndItsSizesServeTheStickMaker) {
    // Sizes given as text; the branch whose type is "Basic" is chosen, not the first one.
    host->cached = R"({"branch":[{"name":"X","type":"Other","UDSize":1,"EFISize":2},
                                 {"name":"Main","type":"Basic","UDSize":"600","EFISize":"120"}]})";
    // Before any check: the cached document's branch.
    EXPECT_EQ(checker->BranchSizesMB(), (std::pair<std::int64_t, std::int64_t>{600, 120}));
    // The served branch gives numeric sizes and a history note that Facts reports.
    Serve(R"({"branch":[{"name":"Main","type":"Basic","UDSize":700,"EFISize":130,"history":"new",
                         "file":[{"type":1,"tags":"1","name":"b.bin","hash":"BB","url":"b.bin"}]}]})");
    checker->CheckComponents(2, true, 0, 0);
    // b.bin is missing locally, so the requested part is not complete.
    EXPECT_FALSE(checker->RequestedComplete());
    EXPECT_EQ(checker->BranchSizesMB(), (std::pair<std::int64_t, std::int64_t>{700, 130}));
    const UpdateFacts facts = checker->Facts();
    EXPECT_NE(std::find(facts.history.begin(), facts.history.end(), "new"), facts.history.end());
}

TEST_F(Checker, ABranchSizeOfZeroIsTakenFromTheCachedDocument) {
    // The served branch names no EFI size: the stick maker must not lay out
    // an EFI partition of 0 MB, so that size comes from the cached copy.
    host->cached = R"({"branch":[{"name":"Main","type":"Basic","UDSize":600,"EFISize":120}]})";
    Serve(R"({"branch":[{"name":"Main","type":"Basic","UDSize":700,"EFISize":0,
                         "file":[{"type":1,"tags":"1","name":"b.bin","hash":"BB","url":"b.bin"}]}]})");
    // The served branch replaces the cached one; only its EFI size of 0 is filled from the cache.
    checker->CheckComponents(2, true, 0, 0);
    EXPECT_EQ(checker->BranchSizesMB(), (std::pair<std::int64_t, std::int64_t>{700, 120}));
    // BranchSizesMB reads the cache at each call, so clearing it changes the answer.
    host->cached = "";
    EXPECT_EQ(checker->BranchSizesMB(), (std::pair<std::int64_t, std::int64_t>{700, 0}))
        << "without a cached copy the 0 stays, and the stick maker refuses it";
}

}  // namespace
}  // namespace kv
