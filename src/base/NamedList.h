#pragma once
// An ordered list of (name, object) pairs with case-insensitive unique names
// (Windows-free). Used for disks, downloads, drivers and components.
//
// T is stored by value: use std::unique_ptr<X> for a list that owns its
// objects, X* for one that does not. Whenever an object leaves the list -
// replaced by Add under the same name, removed, or cleared - it is first
// handed to the deletion callback (if set), then destroyed.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Text.h"

namespace kv {

template <class T>
class NamedList {
public:
    struct Entry {
        std::string name;
        T object;
    };
    using DeleteCallback = std::function<void(const std::string& name, T& object)>;

    NamedList() = default;
    explicit NamedList(DeleteCallback on_delete) : on_delete_(std::move(on_delete)) {}
    NamedList(const NamedList&) = delete;
    NamedList& operator=(const NamedList&) = delete;
    NamedList(NamedList&&) noexcept = default;
    NamedList& operator=(NamedList&&) noexcept = default;
    ~NamedList() { Clear(); }

    void SetDeleteCallback(DeleteCallback cb) { on_delete_ = std::move(cb); }

    std::size_t Count() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }

    // Adds at the end, or replaces the object of an existing name in place
    // (position and original spelling of the name are kept).
    T& Add(std::string_view name, T object) {
        if (const int i = IndexOf(name); i >= 0) {
            Entry& e = entries_[static_cast<std::size_t>(i)];
            T old = std::exchange(e.object, std::move(object));
            Release(e.name, old);
            return e.object;
        }
        index_.emplace(LowerAscii(name), entries_.size());
        entries_.push_back(Entry{std::string(name), std::move(object)});
        return entries_.back().object;
    }

    int IndexOf(std::string_view name) const {
        const auto it = index_.find(LowerAscii(name));
        return it == index_.end() ? -1 : static_cast<int>(it->second);
    }
    bool Contains(std::string_view name) const { return IndexOf(name) >= 0; }

    T* Find(std::string_view name) {
        const int i = IndexOf(name);
        return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].object;
    }
    const T* Find(std::string_view name) const {
        const int i = IndexOf(name);
        return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].object;
    }

    T& At(std::size_t i) { return entries_.at(i).object; }
    const T& At(std::size_t i) const { return entries_.at(i).object; }
    const std::string& NameAt(std::size_t i) const { return entries_.at(i).name; }

    bool Remove(std::string_view name) {
        const int i = IndexOf(name);
        if (i < 0) return false;
        RemoveAt(static_cast<std::size_t>(i));
        return true;
    }

    void RemoveAt(std::size_t i) {
        Entry e = std::move(entries_.at(i));
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        Reindex();
        Release(e.name, e.object);
    }

    void Clear() {
        std::vector<Entry> gone = std::move(entries_);
        entries_.clear();
        index_.clear();
        for (Entry& e : gone) Release(e.name, e.object);
    }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    void Release(const std::string& name, T& object) {
        if (on_delete_) on_delete_(name, object);
    }
    void Reindex() {
        index_.clear();
        for (std::size_t k = 0; k < entries_.size(); ++k) index_.emplace(LowerAscii(entries_[k].name), k);
    }

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    DeleteCallback on_delete_;
};

}  // namespace kv
