#include "engine/MakeRetry.h"

namespace kv {

std::uint8_t PreferredLayout(std::uint8_t default_mode) { return default_mode == 1 ? 1 : 0; }
std::uint8_t OtherLayout(std::uint8_t default_mode) { return default_mode == 1 ? 0 : 1; }

std::optional<MakeRetry> DecideMakeRetry(const MakeOutcome& o) {
    if (!o.retry_requested) return std::nullopt;
    const std::uint8_t p = PreferredLayout(o.default_mode);
    const std::uint8_t q = OtherLayout(o.default_mode);
    const std::uint8_t u = o.usb_mode;
    const std::uint8_t l = o.boot_layout;
    if (o.alt_layout_retry) {
        if (o.windows5 && u == 0 && l == p) return MakeRetry{1, p, true, false, false};
        if (!o.windows5 && u == 0 && l == p) return MakeRetry{0, q, true, false, false};
        if (!o.windows5 && u == 0 && l == q) return MakeRetry{1, p, true, false, false};
        if (!o.windows5 && u == 1 && l == p) return MakeRetry{1, q, true, false, false};
        return MakeRetry{0, p, false, o.ud_retry, o.busy_retry};
    }
    if (o.busy_retry) return MakeRetry{u, l, o.extend_efi, o.ud_retry, o.busy_retry};
    if (o.ud_retry) {
        return MakeRetry{static_cast<std::uint8_t>(u == 0 ? 1 : 0), l, o.extend_efi, o.ud_retry, o.busy_retry};
    }
    if (o.windows5) {
        if (l == p && o.extend_efi) return MakeRetry{u, p, false, o.ud_retry, o.busy_retry};
        return std::nullopt;
    }
    if (l == p && o.extend_efi) return MakeRetry{u, q, true, o.ud_retry, o.busy_retry};
    if (l == q && o.extend_efi) return MakeRetry{u, p, false, o.ud_retry, o.busy_retry};
    if (l == p && !o.extend_efi) return MakeRetry{u, q, false, o.ud_retry, o.busy_retry};
    return std::nullopt;
}

int MakeStatisticType(std::uint8_t boot_layout, bool extend_efi) {
    if (boot_layout == 1) return extend_efi ? 2 : 4;
    if (boot_layout == 0) return extend_efi ? 1 : 3;
    return 1;
}

bool SendsMakeStatistic(bool install_damaged, bool busy_retry, bool ud_retry) {
    return !install_damaged && !busy_retry && !ud_retry;
}

}  // namespace kv
