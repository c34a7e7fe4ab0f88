/*
 * Implements typed registry reads and writes on top of one raw reader and one raw writer. ReadRaw
 * opens the key in the 64-bit view and fetches a value's type and bytes, retrying if the value
 * grows in between. TextOf and NumberOf turn those bytes into text or a number, and the typed
 * readers fall back to the caller's default whenever any step yields nothing. Writes go through
 * WriteRaw, which creates the key. Values other than integers and booleans are stored as REG_SZ
 * text made by the Format* functions. Failures carry the key path and the Windows error text.
 */
#include "base/Registry.h"

#include <cstring>
#include <limits>
#include <vector>

#include "base/Handle.h"
#include "base/Win.h"

namespace kv::registry {
namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;

// Roots that are not predefined, such as an opened subkey handle, print as "(key)" in messages.
std::string RootName(HKEY root) {
    if (root == HKEY_CURRENT_USER) return "HKCU";
    if (root == HKEY_LOCAL_MACHINE) return "HKLM";
    if (root == HKEY_CLASSES_ROOT) return "HKCR";
    if (root == HKEY_USERS) return "HKU";
    if (root == HKEY_CURRENT_CONFIG) return "HKCC";
    return "(key)";
}

// Builds the location used in messages, for example "HKCU\Software\X [Size]". The bracketed part
// is left out for the default value and for key-only messages.
std::string Where(HKEY root, std::string_view key, std::string_view name) {
    std::string s = RootName(root) + "\\" + std::string(key);
    if (!name.empty()) s += " [" + std::string(name) + "]";
    return s;
}

// Appends the system message for the code, then the code itself in parentheses.
Status Fail(std::string what, LSTATUS code) {
    return Status::Fail(what + ": " + WinErrorText(static_cast<DWORD>(code)) + " (" + std::to_string(code) + ")");
}

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Returns nothing when the key cannot be opened, when the value is missing, or when the value is
// still growing after the fifth sized read.
std::optional<RawValue> ReadRaw(HKEY root, std::string_view key, std::string_view name) {
    RegKey h;
    if (RegOpenKeyExW(root, ToWide(key).c_str(), 0, KEY_QUERY_VALUE | kView, h.Put()) != ERROR_SUCCESS)
        return std::nullopt;
    const std::wstring wname = ToWide(name);
    RawValue v;
    DWORD size = 0;
    // This first call only asks for the size.
    LSTATUS rc = RegQueryValueExW(h.Get(), wname.c_str(), nullptr, &v.type, nullptr, &size);
    // The value can grow between the two calls (another program writing it).
    for (int attempt = 0; rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA; ++attempt) {
        // Allocates two bytes beyond the reported size. On success, got receives the actual byte
        // count, which trims the vector.
        v.data.resize(size + 2);
        DWORD got = static_cast<DWORD>(v.data.size());
        rc = RegQueryValueExW(h.Get(), wname.c_str(), nullptr, &v.type, v.data.data(), &got);
        if (rc == ERROR_SUCCESS) {
            v.data.resize(got);
            return v;
        }
        if (rc != ERROR_MORE_DATA || attempt == 4) break;
        // On ERROR_MORE_DATA, got holds the size now required, so the next attempt allocates that
        // plus two.
        size = got;
    }
    return std::nullopt;
}

std::optional<std::string> TextOf(const RawValue& v) {
    if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return std::nullopt;
    // Integer division drops an odd trailing byte.
    std::wstring w(v.data.size() / sizeof(wchar_t), L'\0');
    if (!w.empty()) std::memcpy(w.data(), v.data.data(), w.size() * sizeof(wchar_t));
    // The stored terminator is optional; readers stop at the first NUL.
    const std::size_t nul = w.find(L'\0');
    if (nul != std::wstring::npos) w.resize(nul);
    return FromWide(std::wstring_view(w));
}

std::optional<std::int64_t> NumberOf(const RawValue& v) {
    if (v.type == REG_DWORD && v.data.size() >= 4) {
        std::int32_t n = 0;
        // REG_DWORD is read as signed, so a stored 0xFFFFFFFF comes back as -1 and passes the
        // int32 range check in ReadInteger.
        std::memcpy(&n, v.data.data(), 4);
        return n;
    }
    if (v.type == REG_QWORD && v.data.size() >= 8) {
        std::int64_t n = 0;
        std::memcpy(&n, v.data.data(), 8);
        return n;
    }
    // Any other type falls through to text: a REG_SZ such as "42" goes to ParseInteger, while
    // binary or multi-string data yields nothing.
    if (const auto text = TextOf(v)) return ParseInteger(*text);
    return std::nullopt;
}

std::optional<std::string> ReadTextValue(HKEY root, std::string_view key, std::string_view name) {
    const auto raw = ReadRaw(root, key, name);
    return raw ? TextOf(*raw) : std::nullopt;
}

Status WriteRaw(HKEY root, std::string_view key, std::string_view name, DWORD type, const void* data, DWORD size) {
    RegKey h;
    LSTATUS rc = RegCreateKeyExW(root, ToWide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_SET_VALUE | kView, nullptr, h.Put(), nullptr);
    // RegCreateKeyExW also opens a key that already exists, and it creates missing parents.
    if (rc != ERROR_SUCCESS) return Fail("Cannot create " + Where(root, key, {}), rc);
    rc = RegSetValueExW(h.Get(), ToWide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (rc != ERROR_SUCCESS) return Fail("Cannot write " + Where(root, key, name), rc);
    return Status::Ok();
}

// A non-empty what marks a formatted value, and an empty result from its formatter is refused with
// a message naming it. WriteString passes no what, so an empty text is written as is.
Status WriteText(HKEY root, std::string_view key, std::string_view name, std::string_view value,
                 std::string_view what) {
    if (value.empty() && !what.empty())
        return Status::Fail("Invalid " + std::string(what) + " for " + Where(root, key, name));
    const std::wstring w = ToWide(value);
    // The size counts the terminating wide NUL, as REG_SZ expects.
    return WriteRaw(root, key, name, REG_SZ, w.c_str(), static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

// Reads text only, so a real or a date stored as REG_DWORD reads as the fallback. The parser is
// also handed the fallback.
template <class T, class Parse>
T ReadParsed(HKEY root, std::string_view key, std::string_view name, const T& fallback, Parse parse) {
    const auto text = ReadTextValue(root, key, name);
    return text ? parse(*text, fallback) : fallback;
}

}  // namespace

std::int32_t ReadInteger(HKEY root, std::string_view key, std::string_view name, std::int32_t fallback) {
    const auto raw = ReadRaw(root, key, name);
    const auto n = raw ? NumberOf(*raw) : std::nullopt;
    // A REG_QWORD or a text number outside the 32-bit range reads as the fallback instead of being
    // truncated.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return fallback;
    return static_cast<std::int32_t>(*n);
}

bool ReadBool(HKEY root, std::string_view key, std::string_view name, bool fallback) {
    const auto raw = ReadRaw(root, key, name);
    if (!raw) return fallback;
    // Numeric types decide by zero or non-zero; anything else goes through ParseBool on its text.
    if (raw->type == REG_DWORD || raw->type == REG_QWORD) {
        const auto n = NumberOf(*raw);
        return n ? *n != 0 : fallback;
    }
    const auto text = TextOf(*raw);
    return text ? ParseBool(*text, fallback) : fallback;
}

double ReadReal(HKEY root, std::string_view key, std::string_view name, double fallback) {
    return ReadParsed(root, key, name, fallback, [](std::string_view s, double d) { return ParseReal(s, d); });
}

std::string ReadString(HKEY root, std::string_view key, std::string_view name, std::string_view fallback) {
    auto text = ReadTextValue(root, key, name);
    return text ? std::move(*text) : std::string(fallback);
}

DateTime ReadDateTime(HKEY root, std::string_view key, std::string_view name, const DateTime& fallback) {
    return ReadParsed(root, key, name, fallback,
                      [](std::string_view s, const DateTime& d) { return ParseDateTime(s, d); });
}

DateTime ReadDate(HKEY root, std::string_view key, std::string_view name, const DateTime& fallback) {
    return ReadParsed(root, key, name, fallback, [](std::string_view s, const DateTime& d) { return ParseDate(s, d); });
}

DateTime ReadTime(HKEY root, std::string_view key, std::string_view name, const DateTime& fallback) {
    return ReadParsed(root, key, name, fallback, [](std::string_view s, const DateTime& d) { return ParseTime(s, d); });
}

Status WriteInteger(HKEY root, std::string_view key, std::string_view name, std::int32_t value) {
    DWORD d = 0;
    // memcpy keeps the bit pattern, so -1 is stored as 0xFFFFFFFF.
    std::memcpy(&d, &value, sizeof d);
    return WriteRaw(root, key, name, REG_DWORD, &d, sizeof d);
}

Status WriteBool(HKEY root, std::string_view key, std::string_view name, bool value) {
    const DWORD d = value ? 1 : 0;
    return WriteRaw(root, key, name, REG_DWORD, &d, sizeof d);
}

Status WriteString(HKEY root, std::string_view key, std::string_view name, std::string_view value) {
    return WriteText(root, key, name, value, {});
}

Status WriteReal(HKEY root, std::string_view key, std::string_view name, double value) {
    return WriteText(root, key, name, FormatReal(value), "number");
}

Status WriteDateTime(HKEY root, std::string_view key, std::string_view name, const DateTime& value) {
    return WriteText(root, key, name, FormatDateTime(value), "date and time");
}

Status WriteDate(HKEY root, std::string_view key, std::string_view name, const DateTime& value) {
    return WriteText(root, key, name, FormatDate(value), "date");
}

Status WriteTime(HKEY root, std::string_view key, std::string_view name, const DateTime& value) {
    return WriteText(root, key, name, FormatTime(value), "time");
}

std::optional<std::uint32_t> ReadDword(HKEY root, std::string_view key, std::string_view name) {
    const auto raw = ReadRaw(root, key, name);
    // Unlike ReadInteger, only a genuine REG_DWORD counts here; QWORD and text values read as
    // absent.
    if (!raw || raw->type != REG_DWORD || raw->data.size() < 4) return std::nullopt;
    std::uint32_t d = 0;
    std::memcpy(&d, raw->data.data(), 4);
    return d;
}

std::optional<std::string> ReadText(HKEY root, std::string_view key, std::string_view name) {
    return ReadTextValue(root, key, name);
}

bool KeyExists(HKEY root, std::string_view key) {
    RegKey h;
    return RegOpenKeyExW(root, ToWide(key).c_str(), 0, KEY_QUERY_VALUE | kView, h.Put()) == ERROR_SUCCESS;
}

bool ValueExists(HKEY root, std::string_view key, std::string_view name) {
    RegKey h;
    if (RegOpenKeyExW(root, ToWide(key).c_str(), 0, KEY_QUERY_VALUE | kView, h.Put()) != ERROR_SUCCESS) return false;
    // Null buffers ask only whether the value exists.
    return RegQueryValueExW(h.Get(), ToWide(name).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

Status DeleteValue(HKEY root, std::string_view key, std::string_view name) {
    RegKey h;
    LSTATUS rc = RegOpenKeyExW(root, ToWide(key).c_str(), 0, KEY_SET_VALUE | kView, h.Put());
    // A missing key means the value is already gone.
    if (rc == ERROR_FILE_NOT_FOUND) return Status::Ok();
    if (rc != ERROR_SUCCESS) return Fail("Cannot open " + Where(root, key, {}), rc);
    rc = RegDeleteValueW(h.Get(), ToWide(name).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail("Cannot delete " + Where(root, key, name), rc);
    return Status::Ok();
}

Status DeleteKey(HKEY root, std::string_view key) {
    std::string_view path = key;
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (path.empty()) return Status::Fail("Refusing to delete a registry root");
    // RegDeleteKeyExW (the one that takes the view) is missing before Vista,
    // so it is looked up at run time; RegDeleteKeyW there reaches the only view.
    using DeleteKeyEx = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);
    // Being static, the lookup happens once, on the first call.
    static const auto delete_key_ex = reinterpret_cast<DeleteKeyEx>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "RegDeleteKeyExW")));
    const std::wstring w = ToWide(path);
    const LSTATUS rc = delete_key_ex ? delete_key_ex(root, w.c_str(), kView, 0) : RegDeleteKeyW(root, w.c_str());
    // A key that is already gone counts as success.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return Fail("Cannot delete " + Where(root, path, {}), rc);
    return Status::Ok();
}

}  // namespace kv::registry
