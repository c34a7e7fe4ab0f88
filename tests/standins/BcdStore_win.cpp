#include "standins/BcdStore.h"

#include <windows.h>
#include <objbase.h>

#include <nlohmann/json.hpp>

#include "base/File.h"
#include "base/Text.h"
#include "base/Win.h"

namespace kv::standin {
namespace {

using nlohmann::json;

// ToBytes writes this prefix. FromBytes checks only its first four bytes and hands the line break
// to the JSON parser as leading whitespace.
constexpr std::string_view kMagic = "regf\r\n";

struct WellKnown {
    std::string_view name;
    std::string_view id;
};
// Read from name to identifier by Resolve and from identifier to name by the plain listing. The
// first four entries reuse the header's constants.
constexpr WellKnown kWellKnown[] = {
    {"{bootmgr}", kBootMgrId},
    {"{memdiag}", kMemDiagId},
    {"{globalsettings}", kGlobalSettingsId},
    {"{bootloadersettings}", kBootLoaderSettingsId},
    {"{ramdiskoptions}", "{ae5534e0-a924-466c-b836-758539a3ee3a}"},
    {"{dbgsettings}", "{4636856e-540f-4170-a130-a84776f4c654}"},
    {"{emssettings}", "{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}"},
    {"{badmemory}", "{5189b25c-5558-4bf2-bca4-289b11bd29e2}"},
    {"{resumeloadersettings}", "{1afa9c49-16ab-4a5c-901b-212802da9460}"},
    {"{fwbootmgr}", "{a5a30fa2-3d06-4e9f-b5f4-a01df9d1fcba}"},
};

// Elements whose values are identifiers: the plain listing shows those by name.
bool HoldsIdentifiers(std::string_view element) {
    // The plain listing shows each value of these elements through the name lambda instead of
    // verbatim.
    for (const char* name : {"identifier", "default", "displayorder", "toolsdisplayorder", "resumeobject", "inherit",
                             "bootsequence", "recoverysequence"})
        if (SameText(element, name)) return true;
    return false;
}

// Any type not listed falls to the last return. In Chinese that includes "resume", which only the
// English branch names.
std::string Heading(std::string_view type, bool chinese) {
    if (chinese) {
        if (type == "bootmgr") return "Windows 启动管理器";
        if (type == "osloader") return "Windows 启动加载器";
        if (type == "bootsector") return "实模式启动扇区";
        if (type == "device") return "设备选项";
        if (type == "memdiag") return "Windows 内存测试程序";
        return "Windows 设置";
    }
    if (type == "bootmgr") return "Windows Boot Manager";
    if (type == "osloader") return "Windows Boot Loader";
    if (type == "bootsector") return "Real-mode Boot Sector";
    if (type == "device") return "Device options";
    if (type == "memdiag") return "Windows Memory Tester";
    if (type == "resume") return "Resume from Hibernate";
    return "Windows Settings";
}

// Needs exactly 38 characters, with braces and dashes at the shape's positions and hex digits of
// either case everywhere else.
bool IsGuid(std::string_view s) {
    static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (s.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (kShape[i] == 'x' ? !hex : c != kShape[i]) return false;
    }
    return true;
}

void Line(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    // Pads the name to 24 columns: "identifier" (10 characters) gets 14 spaces, and an empty name
    // gets 24, so continuation values line up. A name of 24 or more characters still gets one
    // space.
    out.append(name.size() < 24 ? 24 - name.size() : 1, ' ');
    out += value;
    out += "\r\n";
}

}  // namespace

std::string NewGuid() {
    GUID g{};
    CoCreateGuid(&g);
    wchar_t text[64] = {};
    StringFromGUID2(g, text, 64);
    // StringFromGUID2 writes the braced upper-case form, which is lowered here to match the stored
    // identifiers.
    return LowerAscii(FromWide(text));
}

std::string LowerGuids(std::string_view s) {
    std::string out(s);
    // Each search restarts one past the last brace. Only 38-character runs with the GUID shape are
    // lowered, and the rest of the text is left as it was.
    for (std::size_t open = out.find('{'); open != std::string::npos; open = out.find('{', open + 1)) {
        if (open + 38 <= out.size() && IsGuid(std::string_view(out).substr(open, 38)))
            for (std::size_t i = open; i < open + 38; ++i) out[i] = AsciiLower(out[i]);
    }
    return out;
}

const std::vector<std::string>* BcdObject::Get(std::string_view name) const {
    // The first element whose name matches wins. The pointer stays valid only until `elements` is
    // changed.
    for (const auto& [n, v] : elements)
        if (SameText(n, name)) return &v;
    return nullptr;
}

std::string BcdObject::Value(std::string_view name) const {
    const auto* v = Get(name);
    // A missing element and an empty value list both yield "".
    return v && !v->empty() ? v->front() : std::string();
}

void BcdObject::Set(std::string_view name, std::vector<std::string> values) {
    // An existing element keeps its position and spelling. A new one is appended under the name as
    // given.
    for (auto& [n, v] : elements)
        if (SameText(n, name)) {
            v = std::move(values);
            return;
        }
    elements.emplace_back(std::string(name), std::move(values));
}

bool BcdObject::Erase(std::string_view name) {
    // Removes only the first matching element.
    for (auto it = elements.begin(); it != elements.end(); ++it)
        if (SameText(it->first, name)) {
            elements.erase(it);
            return true;
        }
    return false;
}

Result<BcdStoreModel> BcdStoreModel::FromBytes(std::string_view bytes) {
    if (bytes.substr(0, 4) != "regf") return Result<BcdStoreModel>::Fail("not a registry hive");
    // Parsing with exceptions turned off marks bad JSON as discarded instead of throwing.
    const json j = json::parse(bytes.substr(4), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Result<BcdStoreModel>::Fail("the store's body is damaged");
    BcdStoreModel m;
    // Absent fields default to empty, which matches ToBytes leaving "current" out when it is
    // empty.
    m.current = j.value("current", std::string());
    for (const json& o : j.value("objects", json::array())) {
        BcdObject obj;
        obj.id = o.value("id", std::string());
        obj.type = o.value("type", std::string());
        for (const json& e : o.value("elements", json::array())) {
            // Entries that are not two-item arrays are skipped. The rest keep their order.
            if (!e.is_array() || e.size() != 2) continue;
            obj.elements.emplace_back(e[0].get<std::string>(), e[1].get<std::vector<std::string>>());
        }
        m.objects.push_back(std::move(obj));
    }
    return Result<BcdStoreModel>::Ok(std::move(m));
}

std::string BcdStoreModel::ToBytes() const {
    json objs = json::array();
    for (const BcdObject& o : objects) {
        json elements = json::array();
        for (const auto& [n, v] : o.elements) elements.push_back(json::array({n, v}));
        objs.push_back({{"id", o.id}, {"type", o.type}, {"elements", elements}});
    }
    json j = {{"objects", objs}};
    if (!current.empty()) j["current"] = current;
    // dump(1) indents with one space per level.
    return std::string(kMagic) + j.dump(1);
}

Result<BcdStoreModel> BcdStoreModel::Load(const std::string& path) {
    const Result<std::string> bytes = ReadFileBytes(path);
    // A read failure passes its message through unchanged.
    if (!bytes) return Result<BcdStoreModel>::Fail(bytes.error);
    return FromBytes(*bytes);
}

Status BcdStoreModel::Save(const std::string& path) const { return WriteFileAtomic(path, ToBytes()); }

BcdStoreModel BcdStoreModel::New(std::string_view bootmgr_device) {
    BcdStoreModel m;
    // The boot manager comes first with an empty display order. Memory diagnostics is the only
    // tools entry, and both objects get the given device.
    m.Add("bootmgr",
          {{"device", {std::string(bootmgr_device)}},
           {"description", {"Windows Boot Manager"}},
           {"locale", {"zh-CN"}},
           {"inherit", {std::string(kGlobalSettingsId)}},
           {"displayorder", {}},
           {"toolsdisplayorder", {std::string(kMemDiagId)}},
           {"timeout", {"30"}}},
          std::string(kBootMgrId));
    m.Add("memdiag",
          {{"device", {std::string(bootmgr_device)}},
           {"path", {"\\boot\\memtest.exe"}},
           {"description", {"Windows Memory Diagnostic"}},
           {"locale", {"zh-CN"}}},
          std::string(kMemDiagId));
    return m;
}

BcdObject* BcdStoreModel::Find(std::string_view id) {
    // A linear search in which the first object with a matching identifier wins.
    for (BcdObject& o : objects)
        if (SameText(o.id, id)) return &o;
    return nullptr;
}

const BcdObject* BcdStoreModel::Find(std::string_view id) const {
    // The non-const Find changes nothing, so the cast only reuses its search.
    return const_cast<BcdStoreModel*>(this)->Find(id);
}

BcdObject* BcdStoreModel::BootMgr() { return Find(kBootMgrId); }
const BcdObject* BcdStoreModel::BootMgr() const { return Find(kBootMgrId); }

std::string BcdStoreModel::Resolve(std::string_view name) const {
    // The name is trimmed before matching. {current} takes the `current` field and {default} the
    // boot manager's default value, while a GUID is lowered.
    const std::string n = Trim(name);
    std::string id;
    if (SameText(n, "{current}")) {
        id = current;
    } else if (SameText(n, "{default}")) {
        if (const BcdObject* b = BootMgr()) id = b->Value("default");
    } else if (IsGuid(n)) {
        id = LowerAscii(n);
    } else {
        for (const WellKnown& w : kWellKnown)
            if (SameText(n, w.name)) id = std::string(w.id);
    }
    // A name counts only if an object with that identifier exists: "{current}" on a store with an
    // empty `current` gives "".
    return (!id.empty() && Find(id)) ? id : std::string();
}

std::string BcdStoreModel::Add(std::string type,
                               std::vector<std::pair<std::string, std::vector<std::string>>> elements,
                               std::string id) {
    BcdObject o;
    // A caller's identifier is lowered, so Find and Resolve see the same spelling.
    o.id = id.empty() ? NewGuid() : LowerAscii(id);
    o.type = std::move(type);
    o.elements = std::move(elements);
    objects.push_back(std::move(o));
    return objects.back().id;
}

std::string BcdStoreModel::AddLoader(std::string_view description, std::string_view partition, bool make_default) {
    // The same partition value serves as both device and osdevice.
    const std::string device = "partition=" + std::string(partition);
    const std::string id = Add("osloader", {{"device", {device}},
                                            {"path", {"\\Windows\\system32\\winload.exe"}},
                                            {"description", {std::string(description)}},
                                            {"locale", {"zh-CN"}},
                                            {"inherit", {std::string(kBootLoaderSettingsId)}},
                                            {"osdevice", {device}},
                                            {"systemroot", {"\\Windows"}},
                                            {"nx", {"OptIn"}}});
    // The boot manager is looked up only after Add, because push_back may move the objects and
    // leave older pointers dangling.
    if (BcdObject* b = BootMgr()) {
        // The list is copied because Get points into the elements that Set rewrites.
        auto order = b->Get("displayorder") ? *b->Get("displayorder") : std::vector<std::string>{};
        order.push_back(id);
        b->Set("displayorder", order);
        // The first loader added to a store without a default becomes the default even when
        // `make_default` is false.
        if (make_default || b->Value("default").empty()) b->Set("default", {id});
    }
    return id;
}

std::string BcdStoreModel::Listing(bool all, bool verbose, bool chinese) const {
    std::vector<const BcdObject*> shown;
    // The boot manager always leads. Without one the plain listing is empty.
    if (const BcdObject* b = BootMgr()) shown.push_back(b);
    if (all) {
        for (const BcdObject& o : objects)
            if (&o != BootMgr()) shown.push_back(&o);
    } else if (const BcdObject* b = BootMgr()) {
        // Display-order identifiers with no object are skipped, and an identifier that appears
        // twice is shown twice.
        if (const auto* order = b->Get("displayorder"))
            for (const std::string& id : *order)
                if (const BcdObject* o = Find(id)) shown.push_back(o);
    }
    const std::string def = BootMgr() ? BootMgr()->Value("default") : std::string();
    // The plain form names the running system {current} first, then the
    // default entry {default}, then the well-known objects.
    auto name = [&](const std::string& id) -> std::string {
        if (verbose) return LowerGuids(id);
        // Because this test comes first, a loader that is both running and default shows as
        // {current} everywhere, including in the boot manager's default line.
        if (!current.empty() && SameText(id, current)) return "{current}";
        if (SameText(id, kBootMgrId)) return "{bootmgr}";
        if (!def.empty() && SameText(id, def)) return "{default}";
        for (const WellKnown& w : kWellKnown)
            if (SameText(id, w.id)) return std::string(w.name);
        return LowerGuids(id);
    };
    std::string out;
    for (const BcdObject* o : shown) {
        const std::string heading = Heading(o->type, chinese);
        // The line of dashes is as long as the heading in bytes.
        out += "\r\n" + heading + "\r\n" + std::string(heading.size(), '-') + "\r\n";
        Line(out, chinese ? "标识符" : "identifier", name(o->id));
        for (const auto& [element, values] : o->elements) {
            // Elements with no values, such as a new store's display order, are left out.
            if (values.empty()) continue;
            // Elements the editor has no name for appear only in the verbose form.
            if (StartsWithText(element, "custom:") && !verbose) continue;
            const bool ids = HoldsIdentifiers(element);
            for (std::size_t i = 0; i < values.size(); ++i)
                Line(out, i == 0 ? element : std::string(), ids ? name(values[i]) : values[i]);
        }
    }
    return out;
}

}  // namespace kv::standin
