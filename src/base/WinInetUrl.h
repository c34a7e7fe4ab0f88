#pragma once
// An address split the way WinINet's connect and request calls want it.
// Header-only: the web client and our download library (which links nothing
// of the program) both use it. Windows only.
#include <windows.h>
#include <wininet.h>

#include <optional>
#include <string>

namespace kv {

struct CrackedUrl {
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    std::wstring host, user, password;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query, at least "/"

    bool Secure() const { return scheme == INTERNET_SCHEME_HTTPS; }
    bool IsHttp() const { return scheme == INTERNET_SCHEME_HTTP || scheme == INTERNET_SCHEME_HTTPS; }
    const wchar_t* UserOrNull() const { return user.empty() ? nullptr : user.c_str(); }
    const wchar_t* PasswordOrNull() const { return password.empty() ? nullptr : password.c_str(); }
};

// A WinINet failure that says the server's certificate was refused. Retrying
// cannot help, and calling it a network or address problem would send the
// user looking in the wrong place.
inline bool IsCertificateError(DWORD code) {
    switch (code) {
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_CERT_ERRORS:
        case ERROR_INTERNET_SEC_CERT_NO_REV:
        case ERROR_INTERNET_SEC_CERT_REV_FAILED:
        case ERROR_INTERNET_SEC_INVALID_CERT:
        case ERROR_INTERNET_SEC_CERT_REVOKED:
            return true;
        default:
            return false;
    }
}

// Empty when InternetCrackUrlW does not take the address.
inline std::optional<CrackedUrl> CrackUrl(const std::wstring& url) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {}, user[128] = {}, pass[128] = {};
    std::wstring path(url.size() + 1, L'\0'), extra(url.size() + 1, L'\0');
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 128;
    parts.lpszPassword = pass;
    parts.dwPasswordLength = 128;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts)) return std::nullopt;
    CrackedUrl c;
    c.scheme = parts.nScheme;
    c.host = host;
    c.user = user;
    c.password = pass;
    c.port = parts.nPort;
    c.object = std::wstring(path.c_str()) + extra.c_str();
    if (c.object.empty()) c.object = L"/";
    return c;
}

}  // namespace kv
