// bcdedit stand-in: the boot configuration editor over the stores of
// BcdStore.h. Tests copy it into the prefix's System32 as bcdedit.exe.
//
//   /store FILE              act on that store; without it, on the "system
//                            store": the file named by KELVARIN_BCD_SYSTEM_STORE
//                            (no such variable: the command fails), so no
//                            test ever reaches a real store
//   /enum [all] [/v]         listing as the real editor lays it out
//   /create [{id}] [/d DESC] (/application OSLOADER|BOOTSECTOR | /device)
//   /copy {id} /d DESC       /delete {id}   /default {id}   /timeout N
//   /set {id} ELEMENT VALUE  /deletevalue {id} ELEMENT
//   /displayorder {id} /addlast              /export FILE
//
// With KELVARIN_BCD_LANGUAGE=zh-CN the listings are those of a Chinese
// Windows: headings and the identifier line's name in Chinese.
// Success prints one line (the new identifier after /create and /copy);
// failures print two lines (what failed, then why) and exit with 1. Output
// uses CRLF and the ANSI code page. Each call is logged in the disk world's
// calls.log as tool "bcdedit", or "bcdedit SYSTEM STORE" when no store was
// named; a fault of operation "bcdedit.<command>" (e.g. "bcdedit.delete")
// prints its output and ends the call before the store is touched.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include <string>
#include <vector>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "standins/BcdStore.h"
#include "world/ToolCall.h"

namespace {

using kv::standin::BcdObject;
using kv::standin::BcdStoreModel;
using kv::world::ToolCall;

constexpr char kOk[] = "The operation completed successfully.\r\n";
constexpr char kNoSuchEntry[] =
    "An error occurred while attempting to reference the specified entry.\r\n"
    "The system cannot find the file specified.\r\n";
constexpr char kBadElement[] =
    "The element data type specified is not recognized, or does not apply to the specified entry.\r\n"
    "Element not found.\r\n";

// Elements /set accepts (the ones the program and its tests use, and a few more).
const char* const kKnownElements[] = {
    "description", "device", "osdevice", "path", "systemroot", "locale", "nx", "pae", "detecthal", "winpe",
    "ramdisksdidevice", "ramdisksdipath", "bootmenupolicy", "nointegritychecks", "inherit", "timeout",
    "default", "bootstatuspolicy", "recoveryenabled", "testsigning", "quietboot", "bootems", "ems"};

bool KnownElement(const std::string& name) {
    for (const char* k : kKnownElements)
        if (kv::SameText(name, k)) return true;
    return false;
}

std::vector<std::string> Arguments() {
    int argc = 0;
    kv::LocalMemory argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.push_back(kv::FromWide(argv.As<LPWSTR>()[i]));
    return out;
}

struct Request {
    std::string store;      // named store, or ""
    bool named = false;
    bool verbose = false;
    std::string command;    // "/enum", "/create", ... lower case
    std::vector<std::string> rest;  // the arguments after the command, /store and /v taken out
};

Request Read(const std::vector<std::string>& args) {
    Request r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (kv::SameText(a, "/store") && i + 1 < args.size()) {
            r.store = args[++i];
            r.named = true;
        } else if (kv::SameText(a, "/v")) {
            r.verbose = true;
        } else if (r.command.empty() && !a.empty() && a[0] == '/') {
            r.command = kv::LowerAscii(a);
        } else {
            r.rest.push_back(a);
        }
    }
    return r;
}

// The value after a switch among the arguments ("/d" "desc"), if present.
bool Option(const std::vector<std::string>& rest, std::string_view name, std::string* value = nullptr) {
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (kv::SameText(rest[i], name)) {
            if (value) *value = i + 1 < rest.size() ? rest[i + 1] : std::string();
            return true;
        }
    return false;
}

class Editor {
public:
    Editor(const ToolCall& call, Request request) : call_(call), r_(std::move(request)) {}

    int Run() {
        const std::string op = "bcdedit." + (r_.command.empty() ? std::string("none") : r_.command.substr(1));
        if (const auto code = call_.Fault(op, -1)) return *code;
        if (r_.command == "/export") return Export();
        if (!Open()) return 1;
        if (r_.command == "/enum")
            return Print(store_.Listing(!r_.rest.empty() && kv::SameText(r_.rest[0], "all"), r_.verbose,
                                        kv::SameText(Environment(kv::standin::kLanguageEnvironment), "zh-CN")));
        if (r_.command == "/create") return Create();
        if (r_.command == "/copy") return Copy();
        if (r_.command == "/delete") return Delete();
        if (r_.command == "/default") return Default();
        if (r_.command == "/displayorder") return DisplayOrder();
        if (r_.command == "/timeout") return Timeout();
        if (r_.command == "/set") return SetValue();
        if (r_.command == "/deletevalue") return DeleteValue();
        return Fail("The parameter is incorrect.\r\nRun \"bcdedit /?\" for command line assistance.\r\n");
    }

private:
    static int Fail(const std::string& text) {
        ToolCall::Print(text);
        return 1;
    }
    static int Print(const std::string& text) {
        ToolCall::Print(text);
        return 0;
    }

    bool Open() {
        path_ = r_.named ? r_.store : EnvironmentStore();
        if (path_.empty()) {
            Fail("The boot configuration data store could not be opened.\r\n"
                 "The stand-in has no system store (KELVARIN_BCD_SYSTEM_STORE is not set).\r\n");
            return false;
        }
        const auto bytes = kv::ReadFileBytes(path_);
        if (!bytes) {
            Fail("The boot configuration data store could not be opened.\r\n"
                 "The system cannot find the file specified.\r\n");
            return false;
        }
        auto model = BcdStoreModel::FromBytes(*bytes);
        if (!model) {
            Fail("The boot configuration data store could not be opened.\r\n"
                 "The store is not a valid registry hive.\r\n");
            return false;
        }
        store_ = std::move(*model);
        kept_current_ = store_.current;
        if (r_.named) store_.current.clear();  // {current} exists only in the running system's store
        return true;
    }

    static std::string Environment(const char* name) {
        std::wstring value(32768, L'\0');
        const DWORD n = GetEnvironmentVariableW(kv::ToWide(name).c_str(), value.data(), static_cast<DWORD>(value.size()));
        value.resize(n < value.size() ? n : 0);
        return kv::FromWide(value);
    }
    static std::string EnvironmentStore() { return Environment(kv::standin::kSystemStoreEnvironment); }

    int Save(const std::string& success) {
        store_.current = kept_current_;
        if (!store_.Save(path_)) {
            return Fail("The boot configuration data store could not be opened.\r\nAccess is denied.\r\n");
        }
        return Print(success);
    }

    std::string Target(std::size_t index) const { return index < r_.rest.size() ? r_.rest[index] : std::string(); }

    int Create() {
        std::string id;
        if (!r_.rest.empty() && !r_.rest[0].empty() && r_.rest[0][0] == '{') {
            id = kv::standin::LowerGuids(r_.rest[0]);
            if (id.size() != 38) return Fail("The specified identifier is not valid.\r\nThe parameter is incorrect.\r\n");
            if (store_.Find(id))
                return Fail("An error occurred while attempting to create the specified entry.\r\n"
                            "Cannot create a file when that file already exists.\r\n");
        }
        std::string description, application;
        const bool has_description = Option(r_.rest, "/d", &description);
        std::string type;
        if (Option(r_.rest, "/application", &application)) {
            if (kv::SameText(application, "OSLOADER")) type = "osloader";
            else if (kv::SameText(application, "BOOTSECTOR")) type = "bootsector";
            else return Fail("The application type specified is not valid.\r\nThe parameter is incorrect.\r\n");
            if (!has_description)
                return Fail("A description for the new entry must be specified.\r\n"
                            "Run \"bcdedit /?\" for command line assistance.\r\n");
        } else if (Option(r_.rest, "/device")) {
            type = "device";
            if (id.empty() && !has_description)
                return Fail("A description for the new entry must be specified.\r\n"
                            "Run \"bcdedit /?\" for command line assistance.\r\n");
        } else {
            return Fail("The entry type must be specified.\r\nRun \"bcdedit /?\" for command line assistance.\r\n");
        }
        std::vector<std::pair<std::string, std::vector<std::string>>> elements;
        if (has_description) elements.push_back({"description", {description}});
        const std::string made = store_.Add(type, std::move(elements), id);
        return Save("The entry " + made + " was successfully created.\r\n");
    }

    int Copy() {
        const std::string source = store_.Resolve(Target(0));
        if (source.empty()) return Fail(kNoSuchEntry);
        std::string description;
        if (!Option(r_.rest, "/d", &description))
            return Fail("A description for the new entry must be specified.\r\n"
                        "Run \"bcdedit /?\" for command line assistance.\r\n");
        BcdObject copy = *store_.Find(source);
        copy.Set("description", {description});
        const std::string made = store_.Add(copy.type, copy.elements);
        return Save("The entry was successfully copied to " + made + ".\r\n");
    }

    int Delete() {
        const std::string name = Target(0);
        const std::string id = store_.Resolve(name);
        if (id.empty()) return Fail(kNoSuchEntry);
        if (name.front() == '{' && name.size() != 38 && !Option(r_.rest, "/f"))
            return Fail("The specified identifier is a well-known identifier.\r\n"
                        "Specify /f to delete it.\r\n");
        if (BcdObject* b = store_.BootMgr()) {
            for (const char* list : {"displayorder", "toolsdisplayorder"}) {
                if (const auto* order = b->Get(list)) {
                    std::vector<std::string> kept;
                    for (const std::string& x : *order)
                        if (!kv::SameText(x, id)) kept.push_back(x);
                    b->Set(list, kept);
                }
            }
            if (kv::SameText(b->Value("default"), id)) b->Erase("default");
        }
        for (auto it = store_.objects.begin(); it != store_.objects.end(); ++it)
            if (kv::SameText(it->id, id)) {
                store_.objects.erase(it);
                break;
            }
        return Save(kOk);
    }

    int Default() {
        const std::string id = store_.Resolve(Target(0));
        if (id.empty()) return Fail(kNoSuchEntry);
        store_.BootMgr()->Set("default", {id});
        return Save(kOk);
    }

    int DisplayOrder() {
        const std::string id = store_.Resolve(Target(0));
        if (id.empty()) return Fail(kNoSuchEntry);
        BcdObject* b = store_.BootMgr();
        std::vector<std::string> order;
        if (const auto* old = b->Get("displayorder"))
            for (const std::string& x : *old)
                if (!kv::SameText(x, id)) order.push_back(x);
        if (Option(r_.rest, "/addfirst")) order.insert(order.begin(), id);
        else order.push_back(id);
        b->Set("displayorder", order);
        return Save(kOk);
    }

    int Timeout() {
        std::int64_t seconds = 0;
        if (!kv::ParseInt64(Target(0), seconds) || seconds < 0)
            return Fail("The timeout value is not valid.\r\nThe parameter is incorrect.\r\n");
        store_.BootMgr()->Set("timeout", {std::to_string(seconds)});
        return Save(kOk);
    }

    int SetValue() {
        const std::string id = store_.Resolve(Target(0));
        if (id.empty()) return Fail(kNoSuchEntry);
        const std::string element = kv::LowerAscii(Target(1));
        if (r_.rest.size() < 3 || !KnownElement(element)) return Fail(kBadElement);
        std::string value = Target(2);
        // The editor stores devices and identifiers, not text: they come back in its own spelling.
        if (element == "device" || element == "osdevice" || element == "default") value = kv::standin::LowerGuids(value);
        store_.Find(id)->Set(element, {value});
        return Save(kOk);
    }

    int DeleteValue() {
        const std::string id = store_.Resolve(Target(0));
        if (id.empty()) return Fail(kNoSuchEntry);
        if (!store_.Find(id)->Erase(Target(1)))
            return Fail("An error occurred while attempting to delete the specified data element.\r\n"
                        "Element not found.\r\n");
        return Save(kOk);
    }

    int Export() {
        if (r_.named) return Fail("The /export command cannot be used with /store.\r\nThe parameter is incorrect.\r\n");
        const std::string source = EnvironmentStore();
        const auto bytes = source.empty() ? kv::Result<std::string>::Fail("") : kv::ReadFileBytes(source);
        if (!bytes)
            return Fail("The boot configuration data store could not be opened.\r\n"
                        "The system cannot find the file specified.\r\n");
        if (!kv::WriteFileAtomic(Target(0), *bytes))
            return Fail("An error occurred while attempting to export the store.\r\nAccess is denied.\r\n");
        return Print(kOk);
    }

    const ToolCall& call_;
    Request r_;
    std::string path_;
    std::string kept_current_;
    BcdStoreModel store_;
};

}  // namespace

int wmain() {
    // The real editor writes CRLF as it is; text mode would make it CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    const Request request = Read(Arguments());
    const ToolCall call(request.named ? "bcdedit" : "bcdedit SYSTEM STORE");
    if (!call.Ready()) return ToolCall::kNoWorld;
    Editor editor(call, request);
    return call.Finish(editor.Run());
}
