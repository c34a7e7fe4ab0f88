#pragma once
// Failures cross module boundaries as a boolean plus a text, never as exceptions.
#include <optional>
#include <string>
#include <utility>

namespace kv {

struct Status {
    bool ok = true;
    std::string error;

    static Status Ok() { return {}; }
    static Status Fail(std::string text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};

template <class T>
struct Result {
    std::optional<T> value;
    std::string error;

    static Result Ok(T v) { Result r; r.value = std::move(v); return r; }
    static Result Fail(std::string text) { Result r; r.error = std::move(text); return r; }
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
    T& operator*() { return *value; }
    const T* operator->() const { return &*value; }
    T* operator->() { return &*value; }
};

}  // namespace kv
