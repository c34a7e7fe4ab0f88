/*
 * Decides, after a failed stick-making attempt, which USB mode, layout and EFI extension the next
 * attempt uses, and picks a make's statistic type. DecideMakeRetry's choice feeds NextMakeAttempt,
 * which copies the last arguments, overwrites the five retry fields and counts the attempt.
 */
#include "engine/MakeRetry.h"

namespace kv {

// Any default other than GDisk, None included, prefers Fbinst; OtherLayout always returns the
// other of the two.
BootLayout PreferredLayout(BootLayout default_layout) {
    return default_layout == BootLayout::GDisk ? BootLayout::GDisk : BootLayout::Fbinst;
}
BootLayout OtherLayout(BootLayout default_layout) {
    return default_layout == BootLayout::GDisk ? BootLayout::Fbinst : BootLayout::GDisk;
}

// Returns nothing when no retry was requested or no rule matches. For example, with default GDisk,
// not windows5, HDD on GDisk with extend_efi, the next attempt keeps the mode and moves to Fbinst
// with extend_efi on.
std::optional<MakeRetry> DecideMakeRetry(const MakeOutcome& o) {
    if (!o.retry_requested) return std::nullopt;
    const BootLayout p = PreferredLayout(o.default_layout);
    const BootLayout q = OtherLayout(o.default_layout);
    const UsbMode u = o.usb_mode;
    const BootLayout l = o.boot_layout;
    constexpr UsbMode hdd = UsbMode::Hdd, zip = UsbMode::Zip;
    if (o.alt_layout_retry) {
        if (o.windows5 && u == hdd && l == p) return MakeRetry{zip, p, true, false, false};
        if (!o.windows5 && u == hdd && l == p) return MakeRetry{hdd, q, true, false, false};
        if (!o.windows5 && u == hdd && l == q) return MakeRetry{zip, p, true, false, false};
        if (!o.windows5 && u == zip && l == p) return MakeRetry{zip, q, true, false, false};
        // Any other combination on the alternate-layout path restarts at HDD on the preferred
        // layout with the EFI extension off.
        return MakeRetry{hdd, p, false, o.ud_retry, o.busy_retry};
    }
    // A busy retry repeats the same settings; a UD retry only flips the USB mode.
    if (o.busy_retry) return MakeRetry{u, l, o.extend_efi, o.ud_retry, o.busy_retry};
    if (o.ud_retry) return MakeRetry{u == hdd ? zip : hdd, l, o.extend_efi, o.ud_retry, o.busy_retry};
    if (o.windows5) {
        if (l == p && o.extend_efi) return MakeRetry{u, p, false, o.ud_retry, o.busy_retry};
        return std::nullopt;
    }
    if (l == p && o.extend_efi) return MakeRetry{u, q, true, o.ud_retry, o.busy_retry};
    if (l == q && o.extend_efi) return MakeRetry{u, p, false, o.ud_retry, o.busy_retry};
    if (l == p && !o.extend_efi) return MakeRetry{u, q, false, o.ud_retry, o.busy_retry};
    return std::nullopt;
}

MakeUSBArgs NextMakeAttempt(const MakeUSBArgs& last, const MakeRetry& retry) {
    MakeUSBArgs next = last;
    next.usb_mode = retry.usb_mode;
    next.boot_layout = retry.boot_layout;
    next.extend_efi = retry.extend_efi;
    next.ud_retry = retry.ud_retry;
    next.busy_retry = retry.busy_retry;
    next.attempt = static_cast<std::uint8_t>(last.attempt + 1);
    return next;
}

int MakeStatisticType(BootLayout boot_layout, bool extend_efi) {
    if (boot_layout == BootLayout::GDisk) return extend_efi ? 2 : 4;
    if (boot_layout == BootLayout::Fbinst) return extend_efi ? 1 : 3;
    return 1;
}

bool SendsMakeStatistic(bool install_damaged, bool busy_retry, bool ud_retry) {
    return !install_damaged && !busy_retry && !ud_retry;
}

}  // namespace kv
