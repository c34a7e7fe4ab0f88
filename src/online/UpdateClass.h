#pragma once
// TUpdateClass: the update checker. It fetches the update document (primary
// server over HTTPS, then the plain fallback, then the copy cached in the
// hash list), decides which component files are missing or out of date for
// a mask of tags, hands them to the download engine with their expected size
// and fingerprint, and installs what the engine delivers. Windows-free: the
// web, the file system, the hash list, the configuration and 7-Zip come in
// through the seams below, which the program's wiring fills (the hash list,
// configuration and 7-Zip live above this layer).
//
// Locks: CheckLock() is held for a whole check (the task engine holds it
// around its pre-check too); the download engine's lock is taken inside it,
// never the other way round. What the window reads (FactsForWindow and the
// answers of IUpdateChecker) sits behind a small lock of its own, so the
// main thread never waits for a check.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/Thread.h"
#include "engine/EngineSeams.h"
#include "online/UpdateDocument.h"
#include "online/XunleiClass.h"

namespace kv {

// The web as the checker uses it.
class IUpdateWeb {
public:
    virtual ~IUpdateWeb() = default;
    // A whole response with its status; fails on a transfer failure, a
    // refused certificate or an abort.
    virtual Status GetText(const std::string& url, std::string& body, int& status) = 0;
    virtual void Abort() = 0;
    virtual void ResetAbort() = 0;
    virtual bool Aborted() const = 0;
    // The system's URL combiner; fails when it cannot combine.
    virtual Result<std::string> Combine(const std::string& base, const std::string& relative) = 0;
};

// The file system as the checker uses it.
class IUpdateFiles {
public:
    virtual ~IUpdateFiles() = default;
    virtual bool Exists(const std::string& path) = 0;
    virtual std::int64_t Size(const std::string& path) = 0;  // -1 when missing
    virtual std::string Fingerprint(const std::string& path) = 0;  // "" when unreadable
    virtual std::string Version(const std::string& path) = 0;  // "" when none
    virtual bool Delete(const std::string& path) = 0;
    virtual bool MakeFolder(const std::string& folder) = 0;
    // Copies into a temporary file beside `to` and moves that over `to`, so
    // `to` is either the old file or the whole new one.
    virtual Status CopyReplace(const std::string& from, const std::string& to) = 0;
    virtual Status Move(const std::string& from, const std::string& to) = 0;
    virtual bool SetWriteTime(const std::string& path, std::int64_t filetime) = 0;
    // A name for the running program moved aside: `file` with a fresh
    // temporary name as its extension.
    virtual std::string AsideName(const std::string& file) = 0;
    virtual bool Is7zArchive(const std::string& path) = 0;
};

// The program around the checker: configuration, hash list, 7-Zip.
class IUpdateHost {
public:
    virtual ~IUpdateHost() = default;
    virtual bool OnlineEdition() = 0;
    virtual std::string Channel() = 0;
    // Server bases (settings): "https://host:99/" and "http://host:88/".
    virtual std::string PrimaryServer() = 0;
    virtual std::string FallbackServer() = 0;
    // The internet is reachable now (the work thread's view).
    virtual bool IsOnline() = 0;
    virtual std::string CachedDocument() = 0;             // the hash list's "Branch"
    virtual void SetCachedDocument(const std::string& text) = 0;
    virtual std::string ProgramFile() = 0;
    virtual std::string ProgramDir() = 0;                  // with trailing "\"
    virtual std::string WorkDir() = 0;                     // with trailing "\"; a program update is unpacked here
    virtual std::string ProgramVersion() = 0;
    virtual bool StartedWithoutParams() = 0;
    virtual int BranchNumber() = 0;                        // the local PE task list's branch
    virtual bool VerifyFile(const std::string& path) = 0;  // listed and undamaged
    virtual void RecordFileHash(const std::string& path) = 0;
    // What the document says for the rest of the program.
    virtual void SetDefaultMode(int mode) = 0;
    virtual void SetOnlineLists(const std::string& os_url, bool os_enabled, const std::string& soft_url) = 0;
    // Extracts `names` (all when empty) of a component archive with the
    // component password into `folder`.
    virtual Status Extract(const std::string& archive, const std::string& folder,
                           const std::vector<std::string>& names) = 0;
};

// The download engine as the checker hands items to it.
class IComponentDownloads {
public:
    virtual ~IComponentDownloads() = default;
    virtual std::recursive_mutex& Lock() = 0;
    virtual bool Add(IDownloadOwner& owner, DownloadWindowPurpose purpose, std::uint8_t category) = 0;
    // Failed downloads start over.
    virtual void Retry() = 0;
};
std::unique_ptr<IComponentDownloads> ComponentDownloadsOf(TXunleiClass& engine);

enum class ModuleKind : std::uint8_t {
    Program = 0,
    SingleFile = 1,
    FileSet = 2,
};

// One download of the checker.
struct TModuleItem final : IDownloadOwner {
    ModuleKind Kind = ModuleKind::SingleFile;
    std::string Version;
    bool NeedsUpdate = false;
    std::string Time;
    std::string URL;             // absolute
    std::string History;
    bool Silent = false;
    std::string Hash;            // fingerprint of what URL delivers
    std::int64_t Size = -1;      // of what URL delivers, -1 unknown
    std::string TargetFile;      // kind 1
    std::vector<std::string> FileNames;  // kind 2: the needed names, relative to TargetFolder
    std::string Name;
    std::string TargetFolder;    // kind 2, with trailing "\"
    std::int64_t FileTime = 0;   // FILETIME ticks; 0 none
    std::uint8_t Tags = 0;
    // The document that named it came over HTTPS with a valid certificate.
    bool FromSecureDocument = false;

    std::string DownloadUrl() const override { return URL; }
    std::string DownloadFile() const override { return {}; }
    std::int64_t ExpectedSize() const override { return Size > 0 ? Size : 0; }
    DownloadHash ExpectedHash() const override {
        return Hash.empty() ? DownloadHash{} : DownloadHash{xl::kHashFingerprint, Hash};
    }
};

struct TBranchItem {
    std::uint8_t Kind = 0;
    std::string Name, Info, Type;
    std::uint16_t UDSize = 0, EFISize = 0;  // MiB
};

// The branch type name of a branch number; only 0 has one ("Basic").
std::string BranchTypeName(int number);

// What the main window shows of the last check.
struct UpdateFacts {
    bool enabled = false;
    bool document = false;  // some document was read
    bool program_needs_update = false;
    bool mandatory = false;
    std::string version, release_time, release_notes;
    std::vector<std::string> history;  // change notes of everything that needs updating
    bool has_complete_branch = false;
    std::string old_program_file;
    std::int64_t ud_size_mb = 0, efi_size_mb = 0;
};

class TUpdateClass final : public IUpdateChecker {
public:
    TUpdateClass(std::unique_ptr<IUpdateHost> host, std::unique_ptr<IUpdateWeb> web,
                 std::unique_ptr<IUpdateFiles> files, std::unique_ptr<IClock> clock,
                 std::unique_ptr<IComponentDownloads> downloads);
    ~TUpdateClass() override;
    TUpdateClass(const TUpdateClass&) = delete;
    TUpdateClass& operator=(const TUpdateClass&) = delete;

    // Raised (on the checking thread) after a check-only check that found a
    // program update or missing components while online.
    std::function<void()> OnUpdateAvailable;
    // With several branches: lets the window pick one (true: `chosen` holds its index).
    std::function<bool(const std::vector<TBranchItem>& branches, std::size_t& chosen)> OnChooseBranch;
    // The program update was moved into place: the new program should be
    // started with the old file as its parameter when this object ends.
    std::function<void(const std::string& program, const std::string& old_file)> OnRestartInto;

    // True when something needing an update was found.
    bool CheckComponents(std::uint8_t mask, bool check_only, std::uint8_t download_mode, std::uint8_t level);
    std::string ResolveUrl(const std::string& base, const std::string& relative);
    // Installs a finished download of one of our items; `file` is where the engine put it.
    Status ApplyDownload(TModuleItem& item, const std::string& file);
    // The item a finished engine task belongs to, or nullptr when it is not ours.
    TModuleItem* FindDownload(const IDownloadOwner* owner);
    void RemoveDownload(const TModuleItem& item);
    // Empties the pending list and sets DownloadsDone.
    void DownloadsFinished();
    // Keeps DocumentText as the offline copy (task threads only).
    void CacheDocument();
    // Downloads started by an update-check task belong to the program update's window.
    void SetChecking(bool on) { checking_ = on; }
    bool Checking() const { return checking_; }
    bool HasPendingDownloads();

    // --- IUpdateChecker ---
    std::recursive_mutex& CheckLock() override { return lock_; }
    void Check(std::uint32_t mask, bool check_only, std::uint8_t download_mode, std::uint8_t level) override;
    bool BasicComplete() override { return basic_complete_; }
    bool RequestedComplete() override { return branch_complete_; }
    bool ServiceEnabled() override;
    bool NewVersionAnnounced() override;
    bool WaitDownloadDone(Event& cancel) override;
    std::string DocumentText() override;
    void AbortTransfers() override { web_->Abort(); }

    // --- Read by the window and the wiring (any thread) ---
    UpdateFacts Facts();
    Event& DownloadsDone() { return downloads_done_; }
    std::string DocumentUrl();
    bool DocumentSecure();
    std::vector<std::string> MissingFiles();
    std::vector<TBranchItem> Branches();
    TModuleItem ProgramItem();
    // The program update was downloaded and moved into place.
    bool ProgramUpdateApplied();
    // The current branch's UDSize and EFISize in MiB; before any check has
    // chosen a branch, those of the cached document's branch, so a stick is
    // never made with sizes of 0 only because the service was not asked yet.
    std::pair<std::int64_t, std::int64_t> BranchSizesMB();

    // Attempts of the last fetch (for the log and the tests).
    static constexpr std::uint32_t kRetryWaitsMs[3] = {500, 1000, 1500};

private:
    enum class Fetch { Answered, FromCache, Nothing, Aborted };
    Fetch FetchDocument(bool check_only, bool& answered_200);
    bool TryServers(bool& answered_200);
    bool ExamineItems(const std::vector<UpdateFileItem>& items, std::uint8_t mask, CheckLevel level,
                      bool check_only, std::uint8_t download_mode, std::vector<std::string>& history);
    void Hand(std::unique_ptr<TModuleItem> item, std::uint8_t download_mode);
    LocalFileFacts FactsOf(const std::string& path);
    Status ApplyProgram(TModuleItem& item, const std::string& file);

    std::unique_ptr<IUpdateHost> host_;
    std::unique_ptr<IUpdateWeb> web_;
    std::unique_ptr<IUpdateFiles> files_;
    std::unique_ptr<IClock> clock_;
    std::unique_ptr<IComponentDownloads> engine_;

    std::recursive_mutex lock_;             // the check lock
    mutable std::mutex data_;               // everything below that other threads read
    Event downloads_done_{Event::Mode::ManualReset, true};
    Event never_{Event::Mode::ManualReset};  // a wait the clock cannot cut short
    std::map<std::string, std::unique_ptr<TModuleItem>> downloads_;  // key: url + hash
    std::vector<TBranchItem> branches_;
    TModuleItem program_item_;
    std::atomic<bool> basic_complete_{false}, branch_complete_{false}, enabled_{false};
    std::atomic<bool> checking_{false};
    std::atomic<bool> program_applied_{false};
    bool update_announced_ = false;
    std::string document_text_;
    std::string document_url_;
    bool document_secure_ = false;
    std::vector<std::string> history_;
    std::vector<std::string> missing_files_;
    std::string old_program_file_;
    TBranchItem current_branch_;
    bool use_primary_server_ = true;
};

}  // namespace kv
