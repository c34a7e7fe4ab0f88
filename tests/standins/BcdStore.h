#pragma once
// The boot configuration stores of the bcdedit stand-in, shared by the
// stand-in (bcdedit_win.cpp) and the tests that build stores for it and look
// into them afterwards.
//
// A store is a file that begins with "regf" (so the program takes it for a
// registry hive) followed by a line break and our own body: JSON with the
// objects in store order, each with its identifier (a lower-case GUID), its
// type and its elements in order. The boot manager's default, display order
// and timeout are elements of the boot manager object, as in a real store.
// A system store also names the running system's loader ("current").
//
// Listings are laid out as the real editor lays them out: a blank line
// before each entry, the heading, a line of dashes, one element per line with
// the name padded to 24 columns, the display order one entry per line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"

namespace kv::standin {

inline constexpr char kSystemStoreEnvironment[] = "KELVARIN_BCD_SYSTEM_STORE";
// "zh-CN": the stand-in speaks as a Chinese Windows does (headings and the
// identifier line's name in Chinese, element names in English).
inline constexpr char kLanguageEnvironment[] = "KELVARIN_BCD_LANGUAGE";

// Well-known objects: name and identifier.
inline constexpr std::string_view kBootMgrId = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
inline constexpr std::string_view kMemDiagId = "{b2721d73-1db4-4c62-bf78-c548a880142d}";
inline constexpr std::string_view kGlobalSettingsId = "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}";
inline constexpr std::string_view kBootLoaderSettingsId = "{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}";

struct BcdObject {
    std::string id;    // lower-case GUID with braces
    std::string type;  // "bootmgr", "osloader", "bootsector", "device", "memdiag", "settings", "resume"
    std::vector<std::pair<std::string, std::vector<std::string>>> elements;

    const std::vector<std::string>* Get(std::string_view name) const;
    std::string Value(std::string_view name) const;  // first value or ""
    void Set(std::string_view name, std::vector<std::string> values);
    bool Erase(std::string_view name);
};

struct BcdStoreModel {
    std::vector<BcdObject> objects;
    std::string current;  // system store: the running system's loader

    static Result<BcdStoreModel> FromBytes(std::string_view bytes);
    std::string ToBytes() const;
    static Result<BcdStoreModel> Load(const std::string& path);
    Status Save(const std::string& path) const;

    // A store with a boot manager (display order empty, timeout 30).
    static BcdStoreModel New(std::string_view bootmgr_device = "partition=C:");

    BcdObject* Find(std::string_view id);
    const BcdObject* Find(std::string_view id) const;
    BcdObject* BootMgr();
    const BcdObject* BootMgr() const;
    // A name the editor accepts ({bootmgr}, {current}, {default}, well-known
    // names, or a GUID in any case) as the identifier it stands for; "" if none.
    std::string Resolve(std::string_view name) const;

    // Adds an object and returns its identifier (a new one when `id` is empty).
    std::string Add(std::string type, std::vector<std::pair<std::string, std::vector<std::string>>> elements,
                    std::string id = {});
    // A Windows loader in the display order; `make_default` also makes it the default.
    std::string AddLoader(std::string_view description, std::string_view partition, bool make_default = false);

    // "/enum" (all: every object; else the boot manager and the display
    // order) in the plain or the verbose form, in English or Chinese.
    std::string Listing(bool all, bool verbose, bool chinese = false) const;
};

std::string NewGuid();                       // lower case, with braces
std::string LowerGuids(std::string_view s);  // every {GUID} in the text in lower case

}  // namespace kv::standin
