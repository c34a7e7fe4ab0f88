#pragma once
// Failures cross module boundaries as a boolean plus a text, never as exceptions.
// A failure may also carry a number for callers that must act on the kind of
// failure rather than show it (a tool runner's time-out, say); 0 means none.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kv {

struct Status {
    bool ok = true;
    std::string error;
    std::uint32_t code = 0;

    static Status Ok() { return {}; }
    static Status Fail(std::string text, std::uint32_t code = 0) { return {false, std::move(text), code}; }
    explicit operator bool() const { return ok; }
};

template <class T>
struct Result {
    std::optional<T> value;
    std::string error;
    std::uint32_t code = 0;

    static Result Ok(T v) { Result r; r.value = std::move(v); return r; }
    static Result Fail(std::string text, std::uint32_t code = 0) {
        Result r;
        r.error = std::move(text);
        r.code = code;
        return r;
    }
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
    T& operator*() { return *value; }
    const T* operator->() const { return &*value; }
    T* operator->() { return &*value; }
};

}  // namespace kv
