/*
 * Computes MD5, SHA-1 or SHA-256 digests through CryptoAPI. The constructor acquires a verify-only
 * provider and a hash object, Update feeds bytes into it, and FinishHex reads the digest, destroys
 * the hash and returns upper-case hex. Any failure leaves the hash handle at 0, after which Update
 * returns false and FinishHex returns "".
 */
#include "base/Crypto.h"

#include <windows.h>
#include <wincrypt.h>

namespace kv {

struct Hasher::Impl {
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    ~Impl() {
        if (hash) CryptDestroyHash(hash);
        if (prov) CryptReleaseContext(prov, 0);
    }
};

Hasher::Hasher(HashAlgorithm algorithm) : impl_(std::make_unique<Impl>()) {
    // Md5 and any other value not matched below keep CALG_MD5.
    ALG_ID id = CALG_MD5;
    if (algorithm == HashAlgorithm::Sha1) id = CALG_SHA1;
    if (algorithm == HashAlgorithm::Sha256) id = CALG_SHA_256;
    // The AES provider is the one that knows SHA-256 (from XP SP3 on); no key
    // container is needed for hashing.
    if (!CryptAcquireContextW(&impl_->prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        impl_->prov = 0;
        return;
    }
    if (!CryptCreateHash(impl_->prov, id, 0, 0, &impl_->hash)) impl_->hash = 0;
}

Hasher::~Hasher() = default;

bool Hasher::Ok() const { return impl_->hash != 0; }

bool Hasher::Update(const void* data, std::size_t size) {
    if (!impl_->hash) return false;
    const auto* p = static_cast<const BYTE*>(data);
    while (size > 0) {
        // CryptHashData takes a DWORD length, so large input goes in 1 GiB pieces: 2.5 GiB is
        // hashed as 1, 1 and 0.5 GiB.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!CryptHashData(impl_->hash, p, chunk, 0)) return false;
        p += chunk;
        size -= chunk;
    }
    return true;
}

std::string Hasher::FinishHex() {
    if (!impl_->hash) return {};
    // Room for the largest digest here: SHA-256 is 32 bytes, giving 64 hex characters.
    BYTE digest[64];
    DWORD len = sizeof digest;
    const bool ok = CryptGetHashParam(impl_->hash, HP_HASHVAL, digest, &len, 0) != FALSE;
    // Destroyed even when reading failed, so Ok() is false from here on.
    CryptDestroyHash(impl_->hash);
    impl_->hash = 0;
    if (!ok) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(len * 2);
    for (DWORD i = 0; i < len; ++i) {
        // High nibble first: byte 0xAB gives "AB".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string HashHex(HashAlgorithm algorithm, std::string_view bytes) {
    Hasher h(algorithm);
    if (!h.Update(bytes)) return {};
    return h.FinishHex();
}

}  // namespace kv
