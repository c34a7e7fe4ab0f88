#pragma once
// Message digests through the system's CryptoAPI (Windows). Hex results are
// upper case, as the program stores and compares them.
#include <memory>
#include <string>
#include <string_view>

namespace kv {

enum class HashAlgorithm { Md5, Sha1, Sha256 };

class Hasher {
public:
    explicit Hasher(HashAlgorithm algorithm);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    bool Ok() const;                       // the provider and hash object exist
    bool Update(const void* data, std::size_t size);
    bool Update(std::string_view bytes) { return Update(bytes.data(), bytes.size()); }
    std::string FinishHex();               // "" on failure; the object is spent afterwards

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::string HashHex(HashAlgorithm algorithm, std::string_view bytes);

}  // namespace kv
