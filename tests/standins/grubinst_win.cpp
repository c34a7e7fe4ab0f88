// grubinst stand-in working on the disk-image world (KELVARIN_DISK_WORLD):
//   grubinst --mbr-disable-floppy --boot-prevmbr-first --time-out=N
//            [--hot-key=K --key-name=<K>] --boot-file=NAME [--save=FILE] (hdN) --skip-mbr-test
//   grubinst --restore=FILE (hdN)
//   grubinst --restore-prevmbr (hdN)
// Install writes a marker block into the boot-code area of disk N's MBR
// (bytes 0..439; the partition table and the signature stay), holding the
// texts the loader's real code carries ("Missing MBR-helper." and "No " and
// the loader's name), after keeping the previous 512 bytes in the sector
// behind the MBR and, when --save is given, in that file. The restores put
// the kept code back (again only bytes 0..439). Silent on success, as the
// program relies on; any failure prints a line. Faults: "grubinst.install",
// "grubinst.restore".
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/Handle.h"
#include "base/Win.h"
#include "world/ToolCall.h"

namespace {

using kv::world::ToolCall;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCodeArea = 440;
constexpr std::size_t kSector = 512;
constexpr std::int64_t kSpareSector = 1;
constexpr char kBlockTag[] = "KVGRUB-STANDIN";

struct Options {
    bool install = false, restore_file = false, restore_prev = false;
    std::string boot_file, save, restore, hot_key, key_name, timeout;
    int disk = -1;
    std::string error;
};

bool Take(const std::string& arg, const char* name, std::string& value) {
    const std::size_t n = std::strlen(name);
    if (arg.compare(0, n, name) != 0) return false;
    value = arg.substr(n);
    return true;
}

Options Parse(const std::vector<std::string>& args) {
    Options o;
    for (const std::string& a : args) {
        if (a == "--mbr-disable-floppy" || a == "--boot-prevmbr-first" || a == "--skip-mbr-test") {
            o.install = true;
        } else if (Take(a, "--time-out=", o.timeout) || Take(a, "--hot-key=", o.hot_key) ||
                   Take(a, "--key-name=", o.key_name) || Take(a, "--boot-file=", o.boot_file) ||
                   Take(a, "--save=", o.save)) {
            o.install = true;
        } else if (Take(a, "--restore=", o.restore)) {
            o.restore_file = true;
        } else if (a == "--restore-prevmbr") {
            o.restore_prev = true;
        } else if (a.size() > 4 && a.compare(0, 3, "(hd") == 0 && a.back() == ')') {
            o.disk = std::atoi(a.substr(3, a.size() - 4).c_str());
        } else {
            o.error = "grubinst: unknown option " + a;
        }
    }
    if (o.error.empty() && o.disk < 0) o.error = "grubinst: no device given";
    if (o.error.empty() && (o.install + o.restore_file + o.restore_prev) != 1)
        o.error = "grubinst: install and restore options mixed";
    if (o.error.empty() && o.install && o.boot_file.empty()) o.error = "grubinst: no boot file";
    return o;
}

std::optional<Bytes> ReadWhole(const std::string& path) {
    kv::UniqueHandle f(CreateFileW(kv::ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return std::nullopt;
    Bytes b(kSector);
    DWORD got = 0;
    if (!ReadFile(f.Get(), b.data(), kSector, &got, nullptr)) return std::nullopt;
    b.resize(got);
    return b;
}

bool WriteWhole(const std::string& path, const Bytes& bytes) {
    kv::UniqueHandle f(CreateFileW(kv::ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD wrote = 0;
    return f && WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
           wrote == bytes.size();
}

bool HoldsBlock(const Bytes& mbr) {
    return mbr.size() >= sizeof kBlockTag && std::memcmp(mbr.data(), kBlockTag, sizeof kBlockTag - 1) == 0;
}

// The marker block: the tag, the settings, and the two texts the program
// looks for in the first sectors.
std::optional<Bytes> Block(const Options& o) {
    std::string text = std::string(kBlockTag) + '\0' + "time-out=" + o.timeout + '\0';
    if (!o.hot_key.empty()) text += "hot-key=" + o.hot_key + " " + o.key_name + '\0';
    text += std::string("Missing MBR-helper.") + '\0' + "No " + o.boot_file + '\0';
    if (text.size() > kCodeArea) return std::nullopt;
    Bytes b(kCodeArea, 0);
    std::memcpy(b.data(), text.data(), text.size());
    return b;
}

int Run(const ToolCall& call) {
    const Options o = Parse(call.Args());
    if (!o.error.empty()) {
        ToolCall::Print(o.error + "\r\n");
        return 1;
    }
    const auto& world = call.world();
    if (const auto code = call.Fault(o.install ? "grubinst.install" : "grubinst.restore", o.disk)) return *code;
    const auto state = world.Load();
    const auto* disk = state ? state->Disk(o.disk) : nullptr;
    if (!disk || !disk->present) {
        ToolCall::Print("grubinst: cannot open (hd" + std::to_string(o.disk) + ")\r\n");
        return 1;
    }
    auto mbr = world.ReadImage(o.disk, 0, kSector);
    if (!mbr || (*mbr)[510] != 0x55 || (*mbr)[511] != 0xAA) {
        ToolCall::Print("grubinst: (hd" + std::to_string(o.disk) + ") has no valid MBR\r\n");
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = mbr->data() + 446 + 16 * i;
        std::uint32_t start = 0;
        std::memcpy(&start, e + 8, 4);
        if (e[4] == 0xEE) {
            ToolCall::Print("grubinst: (hd" + std::to_string(o.disk) + ") is a GPT disk\r\n");
            return 1;
        }
        if (e[4] != 0 && start <= kSpareSector) {
            ToolCall::Print("grubinst: no room behind the MBR of (hd" + std::to_string(o.disk) + ")\r\n");
            return 1;
        }
    }

    Bytes code;
    if (o.install) {
        const auto block = Block(o);
        if (!block) {
            ToolCall::Print("grubinst: boot file name too long\r\n");
            return 1;
        }
        // A second install keeps the MBR from before the first one.
        if (!HoldsBlock(*mbr) && !world.WriteImage(o.disk, kSpareSector * kSector, *mbr)) {
            ToolCall::Print("grubinst: cannot write (hd" + std::to_string(o.disk) + ")\r\n");
            return 1;
        }
        if (!o.save.empty() && !WriteWhole(o.save, *mbr)) {
            ToolCall::Print("grubinst: cannot save the MBR to " + o.save + "\r\n");
            return 1;
        }
        code = *block;
    } else if (o.restore_file) {
        const auto saved = ReadWhole(o.restore);
        if (!saved || saved->size() < kCodeArea) {
            ToolCall::Print("grubinst: cannot read " + o.restore + "\r\n");
            return 1;
        }
        code.assign(saved->begin(), saved->begin() + kCodeArea);
    } else {
        if (!HoldsBlock(*mbr)) {
            ToolCall::Print("grubinst: no previous MBR on (hd" + std::to_string(o.disk) + ")\r\n");
            return 1;
        }
        const auto spare = world.ReadImage(o.disk, kSpareSector * kSector, kSector);
        if (!spare) {
            ToolCall::Print("grubinst: cannot read (hd" + std::to_string(o.disk) + ")\r\n");
            return 1;
        }
        code.assign(spare->begin(), spare->begin() + kCodeArea);
    }
    if (!world.WriteImage(o.disk, 0, code)) {
        ToolCall::Print("grubinst: cannot write (hd" + std::to_string(o.disk) + ")\r\n");
        return 1;
    }
    return 0;
}

}  // namespace

int wmain() {
    const ToolCall call("grubinst");
    if (!call.Ready()) return ToolCall::kNoWorld;
    return call.Finish(Run(call));
}
