/*
 * Checks an online update document and turns what it lists into downloads and installs.
 * CheckComponents fetches the document through FetchDocument and TryServers, with the cached copy
 * as a fallback. It parses the document, decides whether the program itself needs replacing, and
 * walks the basic and branch item lists through ExamineItems, which passes each missing item to
 * the download engine via Hand. When a download ends, ApplyDownload installs it by kind;
 * ApplyProgram moves the running program aside so the destructor can restart into the new one.
 * lock_ serialises whole checks, while data_ guards the fields other threads read through the
 * accessors.
 */
#include "online/UpdateClass.h"

#include <algorithm>

#include "base/Log.h"
#include "base/Path.h"
#include "base/SafeJoin.h"
#include "base/Text.h"
#include "base/UrlText.h"
#include "base/os/CommonFunction.h"

namespace kv {
namespace {

class EngineDownloads final : public IComponentDownloads {
public:
    // Passes straight through to the engine; every download it adds is of kind Component.
    explicit EngineDownloads(TXunleiClass& engine) : engine_(engine) {}
    std::recursive_mutex& Lock() override { return engine_.Lock(); }
    bool Add(IDownloadOwner& owner, DownloadWindowPurpose purpose, std::uint8_t category) override {
        return engine_.AddTask(owner, TDownKind::Component, purpose, category);
    }
    void Retry() override { engine_.RetryFailed(); }

private:
    TXunleiClass& engine_;
};

// Whether a document counts as secure is judged from its address alone.
bool IsHttps(const std::string& url) { return StartsWithText(url, "https://"); }

// The show flag of every download the checker starts: the update window
// shows them (the window's category 1).
constexpr std::uint8_t kUpdateWindowCategory = 1;

}  // namespace

std::unique_ptr<IComponentDownloads> ComponentDownloadsOf(TXunleiClass& engine) {
    return std::make_unique<EngineDownloads>(engine);
}

// Only branch number 0 has a type name; any other number gives "", which matches no branch, so no
// branch becomes current by type.
std::string BranchTypeName(int number) { return number == 0 ? "Basic" : std::string(); }

TUpdateClass::TUpdateClass(std::unique_ptr<IUpdateHost> host, std::unique_ptr<IUpdateWeb> web,
                           std::unique_ptr<IUpdateFiles> files, std::unique_ptr<IClock> clock,
                           std::unique_ptr<IComponentDownloads> downloads)
    : host_(std::move(host)),
      web_(std::move(web)),
      files_(std::move(files)),
      clock_(std::move(clock)),
      engine_(std::move(downloads)) {}

TUpdateClass::~TUpdateClass() {
    std::string old_file;
    {
        // Copied under the lock and used outside it, so the callback never runs with data_ held.
        std::scoped_lock guard(data_);
        old_file = old_program_file_;
    }
    // The new program takes over only once this one ends normally.
    if (!old_file.empty() && files_->Exists(old_file) && OnRestartInto) OnRestartInto(host_->ProgramFile(), old_file);
}

std::string TUpdateClass::ResolveUrl(const std::string& base, const std::string& relative) {
    // An empty relative address means none was given.
    if (relative.empty()) return {};
    Result<std::string> combined = web_->Combine(base, relative);
    // When the web helper cannot combine the two, the local fallback does.
    std::string url = combined ? *combined : ResolveUrlFallback(base, relative);
    // Only web addresses: a document must not point the program at a file or share.
    if (!IsAllowedUrl(url)) {
        LogWarning("update document: refused address " + UrlForLog(url));
        return {};
    }
    return url;
}

bool TUpdateClass::TryServers(bool& answered_200) {
    // Assumed usable until its own attempt fails.
    use_primary_server_ = true;
    for (const DocumentAttempt& attempt :
         DocumentAttempts(host_->PrimaryServer(), host_->FallbackServer(), host_->Channel())) {
        // Checked before each attempt, so an abort stops the run between servers.
        if (web_->Aborted()) return false;
        std::string body;
        int status = 0;
        const Status got = web_->GetText(attempt.url, body, status);
        // Only a transport success with status 200 counts; any other status moves on to the next
        // attempt.
        if (got && status == 200) {
            answered_200 = true;
            std::scoped_lock guard(data_);
            document_text_ = Trim(body);
            document_url_ = attempt.url;
            // WinINet refuses an invalid certificate, so an HTTPS answer had a valid one.
            document_secure_ = IsHttps(attempt.url);
            return true;
        }
        LogInfo("update document: no answer from " + UrlForLog(attempt.url) + " (" +
                (got ? "HTTP " + std::to_string(status) : got.error) + ")");
        // Only a failed primary attempt clears the flag; fallback attempts never change it.
        if (attempt.primary) use_primary_server_ = false;
    }
    return false;
}

TUpdateClass::Fetch TUpdateClass::FetchDocument(bool check_only, bool& answered_200) {
    // Each round tries every server, then the cache, and only without both waits and tries again.
    // Example: with N waits in kRetryWaitsMs, at most N+1 rounds run, since round N returns before
    // waiting.
    for (std::size_t round = 0;; ++round) {
        if (TryServers(answered_200)) return Fetch::Answered;
        if (web_->Aborted()) return Fetch::Aborted;
        const std::string cached = host_->CachedDocument();
        if (!cached.empty()) {
            std::scoped_lock guard(data_);
            document_text_ = cached;
            // A cached copy has no address and never counts as secure, so it cannot approve a
            // program update.
            document_url_.clear();
            document_secure_ = false;
            return Fetch::FromCache;
        }
        // Once, in the first round of a real check, the engine retries its failed downloads.
        if (round == 0 && !check_only && HasPendingDownloads()) engine_->Retry();
        // Offline, the loop stops at once instead of waiting.
        if (round >= std::size(kRetryWaitsMs) || !host_->IsOnline()) return Fetch::Nothing;
        clock_->WaitFor(never_, kRetryWaitsMs[round]);
        if (web_->Aborted()) return Fetch::Aborted;
    }
}

// A missing file keeps every other fact at its default.
LocalFileFacts TUpdateClass::FactsOf(const std::string& path) {
    LocalFileFacts facts;
    facts.exists = files_->Exists(path);
    if (!facts.exists) return facts;
    facts.passes_hash_list = host_->VerifyFile(path);
    facts.fingerprint = files_->Fingerprint(path);
    facts.size = files_->Size(path);
    facts.version = files_->Version(path);
    return facts;
}

void TUpdateClass::Hand(std::unique_ptr<TModuleItem> item, std::uint8_t download_mode) {
    // Keyed by address plus fingerprint, so an item listed twice goes to the engine once.
    const std::string key = item->URL + item->Hash;
    std::scoped_lock guard(data_);
    if (downloads_.count(key)) return;
    // Reset before the engine can finish anything, so a download that ends
    // at once never has its "done" undone by this check.
    if (downloads_.empty()) downloads_done_.Reset();
    // The reference is taken before the move; the map owns the item from here on, and the engine
    // is given that same object as owner.
    TModuleItem& added = *item;
    downloads_.emplace(key, std::move(item));
    // During a check the engine shows the download as the program update; otherwise it shows it as
    // components.
    const DownloadWindowPurpose purpose =
        checking_ ? DownloadWindowPurpose::ProgramUpdate : DownloadWindowPurpose::Components;
    // A refused download is dropped again, and when it was the only one the done event is set, so
    // waiters do not hang.
    if (!engine_->Add(added, purpose, kUpdateWindowCategory)) {
        LogWarning("update: the download engine refused " + UrlForLog(added.URL));
        downloads_.erase(key);
        if (downloads_.empty()) downloads_done_.Set();
        return;
    }
    LogInfo("update: downloading " + added.Name + " (mode " + std::to_string(download_mode) + ")");
}

bool TUpdateClass::ExamineItems(const std::vector<UpdateFileItem>& items, std::uint8_t mask, CheckLevel level,
                                bool check_only, std::uint8_t download_mode, std::vector<std::string>& history) {
    const std::string program_dir = host_->ProgramDir();
    bool anything = false;
    for (const UpdateFileItem& item : items) {
        // An item counts only when its tags share a bit with the mask: tags 6 with mask 4 match,
        // tags 2 with mask 4 do not.
        if ((item.tags & mask) == 0) continue;
        if (item.type == UpdateItemType::Unknown) continue;
        std::string folder = program_dir;
        if (item.type == UpdateItemType::FileSet) {
            Result<std::string> joined = SafeJoin(ExcludeTrailingBackslash(program_dir), item.dir);
            // An item whose folder SafeJoin refuses is skipped whole.
            if (!joined) {
                LogWarning("update document: refused folder of item " + item.name + ": " + joined.error);
                continue;
            }
            folder = IncludeTrailingBackslash(*joined);
        }
        std::vector<std::string> needed;
        for (const UpdateFileEntry& entry : item.files) {
            Result<std::string> path = SafeJoin(ExcludeTrailingBackslash(folder), entry.name);
            if (!path) {
                LogWarning("update document: refused file name of item " + item.name + ": " + path.error);
                continue;
            }
            // A remove entry deletes the local file and is never counted as needed.
            if (entry.remove) {
                if (files_->Exists(*path)) files_->Delete(*path);
                continue;
            }
            // FileNeeded weighs the entry against the local file's facts at the chosen check
            // level.
            if (!FileNeeded(level, entry, FactsOf(*path))) continue;
            needed.push_back(entry.name);
            std::scoped_lock guard(data_);
            // Stored relative to the program folder: with program_dir "C:\P\" and path
            // "C:\P\BIN\a.dll" it stores "BIN\a.dll"; min keeps a shorter path from throwing.
            missing_files_.push_back(path->substr(std::min(path->size(), program_dir.size())));
        }
        if (needed.empty()) continue;
        anything = true;
        // History gets the item's name, its notes when given, and an empty line as separator.
        history.push_back(item.name);
        if (!item.history.empty()) history.push_back(item.history);
        history.push_back("");
        // Check-only or offline runs stop after recording what is missing.
        if (check_only || !host_->IsOnline()) continue;
        auto module = std::make_unique<TModuleItem>();
        module->Kind = item.type == UpdateItemType::SingleFile ? ModuleKind::SingleFile : ModuleKind::FileSet;
        {
            std::scoped_lock guard(data_);
            // Resolved against the address the document came from, read under data_ because the
            // fetch writes it there.
            module->URL = item.url.empty() ? std::string() : ResolveUrl(document_url_, item.url);
            module->FromSecureDocument = document_secure_;
        }
        module->Hash = item.hash;
        module->Size = item.size;
        module->FileTime = item.time;
        module->Name = item.name;
        module->History = item.history;
        module->Tags = item.tags;
        module->NeedsUpdate = true;
        if (item.type == UpdateItemType::SingleFile) {
            // A single-file item installs to its first needed name, joined to the program folder
            // when SafeJoin accepts it and otherwise under the item's folder.
            module->TargetFile = folder + needed.front();
            Result<std::string> target = SafeJoin(ExcludeTrailingBackslash(program_dir), needed.front());
            if (target) module->TargetFile = *target;
        } else {
            module->TargetFolder = folder;
            module->FileNames = needed;
        }
        // Without an address there is nothing to fetch, and without a
        // fingerprint nothing to check what arrives against.
        if (module->URL.empty() || module->Hash.empty()) {
            LogWarning("update: " + item.name + " is missing but the document gives no " +
                       (module->URL.empty() ? "address" : "fingerprint") + " for it");
            continue;
        }
        Hand(std::move(module), download_mode);
    }
    return anything;
}

bool TUpdateClass::CheckComponents(std::uint8_t mask, bool check_only, std::uint8_t download_mode,
                                   std::uint8_t level) {
    // One check at a time; the flags below start each run reset.
    std::scoped_lock check(lock_);
    enabled_ = true;
    basic_complete_ = false;
    branch_complete_ = false;
    {
        std::scoped_lock guard(data_);
        history_.clear();
        missing_files_.clear();
    }
    // An edition without the online service counts as complete and checks nothing.
    if (!host_->OnlineEdition()) {
        basic_complete_ = true;
        branch_complete_ = true;
        return false;
    }
    // Clears any abort left from a previous check.
    web_->ResetAbort();

    bool answered_200 = false;
    bool have_text;
    {
        std::scoped_lock guard(data_);
        have_text = !document_text_.empty();
    }
    // The document is fetched when none is held or when the program itself is checked (mask bit
    // 1); otherwise the text from an earlier check is reused.
    if (!have_text || (mask & 1) != 0) {
        const Fetch fetched = FetchDocument(check_only, answered_200);
        // With no answer and no cached copy, a document read earlier in this run still serves.
        if (fetched == Fetch::Aborted || (fetched == Fetch::Nothing && !have_text)) return false;
    }

    std::string text;
    {
        std::scoped_lock guard(data_);
        text = document_text_;
    }
    Result<UpdateDocument> parsed = ParseUpdateDocument(text);
    // Only a document fresh from a server falls back to the cached copy when it does not parse;
    // the cached copy then has no address and is not secure.
    if (!parsed && answered_200) {
        LogWarning("update document from " + UrlForLog(DocumentUrl()) + " does not parse; using the cached copy");
        const std::string cached = host_->CachedDocument();
        parsed = ParseUpdateDocument(cached);
        std::scoped_lock guard(data_);
        document_text_ = parsed ? cached : std::string();
        document_url_.clear();
        document_secure_ = false;
    }
    // With nothing that parses, the text is dropped, so ServiceEnabled answers false.
    if (!parsed) {
        std::scoped_lock guard(data_);
        document_text_.clear();
        return false;
    }
    const UpdateDocument& doc = *parsed;
    // A document that turns the service off clears the text and enabled_.
    if (!doc.enable) {
        std::scoped_lock guard(data_);
        document_text_.clear();
        enabled_ = false;
        return false;
    }
    const std::string base = DocumentUrl();
    // The default mode and online lists are applied on every successful parse, even with mask 0.
    if (doc.default_mode) host_->SetDefaultMode(*doc.default_mode);
    host_->SetOnlineLists(doc.os.empty() ? std::string() : ResolveUrl(base, doc.os), doc.enabled_os,
                          doc.soft.empty() ? std::string() : ResolveUrl(base, doc.soft));
    if (mask == 0) return false;

    bool found = false;
    bool program_needs = false;
    std::vector<std::string> history;
    const bool online = host_->IsOnline();
    if ((mask & 1) != 0 && doc.update) {
        const ProgramUpdateInfo& update = *doc.update;
        TModuleItem item;
        item.Kind = ModuleKind::Program;
        item.Name = update.name;
        item.Version = update.ver;
        item.Time = update.time;
        item.URL = update.url.empty() ? std::string() : ResolveUrl(base, update.url);
        item.History = update.history;
        item.Silent = update.silent;
        item.Hash = update.file_hash;
        item.FileTime = update.file_time;
        item.TargetFile = host_->ProgramFile();
        item.FromSecureDocument = DocumentSecure();
        const std::string mine = files_->Fingerprint(item.TargetFile);
        // The same file only when the document gives a fingerprint and it matches ours, case
        // ignored.
        const bool same_file = !update.hash.empty() && SameText(mine, update.hash);
        // Needed when the file differs or the version is newer. Example: with a matching
        // fingerprint, it is needed only when CompareVersions(update.ver, own version) gives 1.
        bool needs = !same_file || CompareVersions(update.ver, host_->ProgramVersion()) == 1;
        // A document that names neither a fingerprint nor a version never asks for a program
        // update.
        if (update.hash.empty() && update.ver.empty()) needs = false;
        needs = needs && online && !item.URL.empty();
        if (needs && !item.FromSecureDocument) {
            // The program replaces itself and runs: only on the word of a
            // server that proved who it is. Components are checked by their
            // fingerprints, so a plain document still serves them.
            LogWarning("update: a program update named by a document that did not come over HTTPS is ignored");
            needs = false;
        }
        item.NeedsUpdate = needs;
        if (needs) {
            found = true;
            program_needs = true;
            if (!check_only) {
                if (item.Hash.empty()) {
                    LogWarning("update: the program update has no fingerprint; not downloaded");
                } else {
                    // Takes the engine lock before Hand takes data_, the same order the item lists
                    // below use.
                    std::scoped_lock engine(engine_->Lock());
                    Hand(std::make_unique<TModuleItem>(item), download_mode);
                }
            }
        } else if (host_->StartedWithoutParams() && same_file && !host_->VerifyFile(item.TargetFile)) {
            host_->RecordFileHash(item.TargetFile);
        }
        std::scoped_lock guard(data_);
        // Stored whether or not an update is needed, so Facts and ProgramItem describe the latest
        // document.
        program_item_ = item;
    }

    const CheckLevel check_level = CheckLevelFromByte(level);
    {
        std::scoped_lock engine(engine_->Lock());
        if (doc.has_basic) {
            const bool needed = ExamineItems(doc.basic, mask, check_level, check_only, download_mode, history);
            // True only when no basic item was found missing.
            basic_complete_ = !needed;
            found = found || needed;
        } else {
            basic_complete_ = true;  // nothing is listed as required
        }
        // Mask 4 checks only the basic items: the branches are skipped, and branch_complete_ keeps
        // the false from the reset.
        if (doc.has_branch && mask != 4) {
            std::vector<TBranchItem> branches;
            const std::string wanted = BranchTypeName(host_->BranchNumber());
            std::optional<std::size_t> current;
            for (std::size_t i = 0; i < doc.branches.size(); ++i) {
                const UpdateBranchEntry& entry = doc.branches[i];
                TBranchItem branch;
                branch.Name = entry.name;
                branch.Info = entry.info;
                branch.Type = entry.type;
                branch.UDSize = entry.ud_size_mb;
                branch.EFISize = entry.efi_size_mb;
                branches.push_back(branch);
                // The first branch whose type matches this edition's type name becomes current.
                if (!current && !wanted.empty() && SameText(entry.type, wanted)) current = i;
            }
            std::size_t chosen = 0;
            // With more than one branch a chooser callback may pick another; an out-of-range pick
            // is ignored.
            if (branches.size() > 1 && OnChooseBranch && OnChooseBranch(branches, chosen) && chosen < branches.size()) {
                current = chosen;
            }
            {
                std::scoped_lock guard(data_);
                branches_ = branches;
                // With no current branch an empty item is stored, whose sizes BranchSizesMB treats
                // as unfilled.
                current_branch_ = current ? branches[*current] : TBranchItem{};
            }
            // Without a current branch no branch files are examined, and branch_complete_ stays
            // false.
            if (current) {
                const UpdateBranchEntry& entry = doc.branches[*current];
                std::vector<std::string> branch_history;
                const bool needed =
                    ExamineItems(entry.files, mask, check_level, check_only, download_mode, branch_history);
                branch_complete_ = !needed;
                if (needed) {
                    found = true;
                    // Branch history follows the basic items' history, headed by the branch name.
                    history.push_back(entry.name);
                    if (!entry.history.empty()) history.push_back(entry.history);
                    history.push_back("");
                }
            }
        } else if (!doc.has_branch) {
            branch_complete_ = true;
        }
    }
    bool announce = false;
    {
        std::scoped_lock guard(data_);
        history_ = history;
        // An announcement is made only by a check-only run while online, when the program or any
        // listed file is missing.
        update_announced_ = check_only && online && (program_needs || !basic_complete_ || !branch_complete_);
        announce = update_announced_;
    }
    // The callback runs outside data_.
    if (announce && OnUpdateAvailable) OnUpdateAvailable();
    return found;
}

void TUpdateClass::Check(std::uint32_t mask, bool check_only, std::uint8_t download_mode, std::uint8_t level) {
    // Only the low byte of the mask is passed on.
    CheckComponents(static_cast<std::uint8_t>(mask), check_only, download_mode, level);
}

Status TUpdateClass::ApplyProgram(TModuleItem& item, const std::string& file) {
    // Checked again at install time, not only when the download was started.
    if (!item.FromSecureDocument) {
        return Status::Fail("a program update is applied only from a document fetched over HTTPS");
    }
    std::string source = file;
    const std::string program = host_->ProgramFile();
    // A 7z archive is unpacked into the work folder and must hold a file with the program's own
    // name.
    if (files_->Is7zArchive(file)) {
        const std::string work = host_->WorkDir();
        if (Status s = host_->Extract(file, work, {}); !s) return s;
        source = work + ExtractFileName(program);
        if (!files_->Exists(source)) return Status::Fail("the update archive holds no " + ExtractFileName(program));
    }
    const std::string aside = files_->AsideName(program);
    // The running program is renamed aside, since Windows lets a running executable be renamed but
    // not overwritten.
    if (Status s = files_->Move(program, aside); !s) return s;
    if (Status s = files_->Move(source, program); !s) {
        // The running program goes back where it was.
        files_->Move(aside, program);
        return s;
    }
    // A file time of 0 or less leaves the write time as the move left it.
    if (item.FileTime > 0) files_->SetWriteTime(program, item.FileTime);
    host_->RecordFileHash(program);
    item.NeedsUpdate = false;
    std::scoped_lock guard(data_);
    // A non-empty old_program_file_ makes the destructor hand over to the new program.
    old_program_file_ = aside;
    program_item_.NeedsUpdate = false;
    program_applied_ = true;
    return Status::Ok();
}

Status TUpdateClass::ApplyDownload(TModuleItem& item, const std::string& file) {
    Status result;
    switch (item.Kind) {
        case ModuleKind::Program: result = ApplyProgram(item, file); break;
        case ModuleKind::SingleFile: {
            if (item.TargetFile.empty()) return Status::Fail("no target");
            files_->MakeFolder(ExtractFilePath(item.TargetFile));
            // When the download already landed at the target, no copy or delete is made.
            if (!SameText(file, item.TargetFile)) {
                result = files_->CopyReplace(file, item.TargetFile);
                if (!result) break;
                // The downloaded file is removed only after a successful copy.
                files_->Delete(file);
            }
            if (item.FileTime > 0) files_->SetWriteTime(item.TargetFile, item.FileTime);
            host_->RecordFileHash(item.TargetFile);
            break;
        }
        case ModuleKind::FileSet: {
            files_->MakeFolder(item.TargetFolder);
            // Only the listed names are unpacked; each then has its hash recorded.
            result = host_->Extract(file, item.TargetFolder, item.FileNames);
            if (!result) break;
            for (const std::string& name : item.FileNames) {
                Result<std::string> path = SafeJoin(ExcludeTrailingBackslash(item.TargetFolder), name);
                if (path) host_->RecordFileHash(*path);
            }
            break;
        }
    }
    if (result) {
        LogInfo("update: installed " + item.Name);
    } else {
        LogWarning("update: " + item.Name + " not installed: " + result.error);
    }
    return result;
}

TModuleItem* TUpdateClass::FindDownload(const IDownloadOwner* owner) {
    std::scoped_lock guard(data_);
    for (auto& [key, item] : downloads_) {
        // The owner given to the engine is the TModuleItem itself, so pointers are compared.
        if (item.get() == owner) return item.get();
    }
    return nullptr;
}

void TUpdateClass::RemoveDownload(const TModuleItem& item) {
    std::scoped_lock guard(data_);
    for (auto it = downloads_.begin(); it != downloads_.end(); ++it) {
        if (it->second.get() == &item) {
            downloads_.erase(it);
            return;
        }
    }
}

void TUpdateClass::DownloadsFinished() {
    std::scoped_lock guard(data_);
    // Drops every entry and wakes WaitDownloadDone.
    downloads_.clear();
    downloads_done_.Set();
}

bool TUpdateClass::HasPendingDownloads() {
    std::scoped_lock guard(data_);
    return !downloads_.empty();
}

void TUpdateClass::CacheDocument() {
    const std::string text = DocumentText();
    if (!text.empty()) host_->SetCachedDocument(text);
}

bool TUpdateClass::ServiceEnabled() {
    std::scoped_lock guard(data_);
    return enabled_ && !document_text_.empty();
}

bool TUpdateClass::NewVersionAnnounced() {
    std::scoped_lock guard(data_);
    return program_item_.NeedsUpdate;
}

bool TUpdateClass::WaitDownloadDone(Event& cancel) {
    // Polls every 50 ms, so a cancel is noticed within that time while downloads run.
    while (!downloads_done_.Wait(std::chrono::milliseconds(50))) {
        if (cancel.IsSet()) return false;
    }
    return true;
}

std::string TUpdateClass::DocumentText() {
    std::scoped_lock guard(data_);
    return document_text_;
}

std::string TUpdateClass::DocumentUrl() {
    std::scoped_lock guard(data_);
    return document_url_;
}

bool TUpdateClass::DocumentSecure() {
    std::scoped_lock guard(data_);
    return document_secure_;
}

std::vector<std::string> TUpdateClass::MissingFiles() {
    std::scoped_lock guard(data_);
    return missing_files_;
}

std::vector<TBranchItem> TUpdateClass::Branches() {
    std::scoped_lock guard(data_);
    return branches_;
}

TModuleItem TUpdateClass::ProgramItem() {
    std::scoped_lock guard(data_);
    return program_item_;
}

bool TUpdateClass::ProgramUpdateApplied() { return program_applied_; }

std::pair<std::int64_t, std::int64_t> TUpdateClass::BranchSizesMB() {
    std::pair<std::int64_t, std::int64_t> sizes{0, 0};
    {
        std::scoped_lock guard(data_);
        sizes = {current_branch_.UDSize, current_branch_.EFISize};
    }
    // Both sizes known: the cache is not read.
    if (sizes.first != 0 && sizes.second != 0) return sizes;
    // A size of 0 means the branch was never filled (a complete edition that
    // did not ask the service): each missing size comes from the cached
    // document, so a stick is never laid out with a size of 0.
    Result<UpdateDocument> cached = ParseUpdateDocument(host_->CachedDocument());
    if (!cached) return sizes;
    const std::string wanted = BranchTypeName(host_->BranchNumber());
    for (const UpdateBranchEntry& entry : cached->branches) {
        // Only the first branch of this edition's type fills the sizes still 0; an edition with no
        // type name leaves both as they are.
        if (wanted.empty() || !SameText(entry.type, wanted)) continue;
        if (sizes.first == 0) sizes.first = entry.ud_size_mb;
        if (sizes.second == 0) sizes.second = entry.efi_size_mb;
        break;
    }
    return sizes;
}

UpdateFacts TUpdateClass::Facts() {
    std::scoped_lock guard(data_);
    UpdateFacts facts;
    facts.enabled = enabled_ && !document_text_.empty();
    facts.document = !document_text_.empty();
    facts.program_needs_update = program_item_.NeedsUpdate;
    // A silent update is one the maker wants applied without asking.
    facts.mandatory = program_item_.NeedsUpdate && program_item_.Silent;
    facts.version = program_item_.Version;
    facts.release_time = program_item_.Time;
    facts.release_notes = program_item_.History;
    facts.history = history_;
    // Complete only when both the basic list and the current branch are.
    facts.has_complete_branch = branch_complete_ && basic_complete_;
    facts.old_program_file = old_program_file_;
    facts.ud_size_mb = current_branch_.UDSize;
    facts.efi_size_mb = current_branch_.EFISize;
    return facts;
}

}  // namespace kv
