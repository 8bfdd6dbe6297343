// A list of objects that optionally owns them, and the owning list under its own lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "qwCriticalSection.h"

namespace brindex {

// A list of T pointers. When OwnsObjects is set, an item that is replaced, deleted or
// cleared (or left at destruction) is destroyed; Extract hands an item out without
// destroying it. Null items are allowed (Pack removes them).
template <class T>
class TqwObjectList {
 public:
  explicit TqwObjectList(bool OwnsObjects = true) : FOwnsObjects(OwnsObjects) {}
  TqwObjectList(const TqwObjectList&) = delete;
  TqwObjectList& operator=(const TqwObjectList&) = delete;
  ~TqwObjectList() { Clear(); }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

  size_t Count() const { return FItems.size(); }
  T* operator[](size_t Index) const { return FItems.at(Index); }
  T* Items(size_t Index) const { return FItems.at(Index); }
  T* First() const { return FItems.empty() ? nullptr : FItems.front(); }
  T* Last() const { return FItems.empty() ? nullptr : FItems.back(); }

  // Takes ownership when the list owns its objects.
  size_t Add(std::unique_ptr<T> Item) { return Add(Item.release()); }
  size_t Add(T* Item) {
    FItems.push_back(Item);
    return FItems.size() - 1;
  }
  void Insert(size_t Index, T* Item) { FItems.insert(FItems.begin() + Index, Item); }
  void SetItem(size_t Index, T* Item) {
    T* old = FItems.at(Index);
    FItems[Index] = Item;
    if (old != Item) Free(old);
  }
  void Delete(size_t Index) {
    T* old = FItems.at(Index);
    FItems.erase(FItems.begin() + Index);
    Free(old);
  }
  // Deletes the item; returns its former index or -1.
  std::ptrdiff_t Remove(T* Item) {
    std::ptrdiff_t index = IndexOf(Item);
    if (index >= 0) Delete(static_cast<size_t>(index));
    return index;
  }
  // Removes the item from the list without destroying it.
  std::unique_ptr<T> Extract(T* Item) {
    std::ptrdiff_t index = IndexOf(Item);
    if (index < 0) return nullptr;
    FItems.erase(FItems.begin() + index);
    return std::unique_ptr<T>(Item);
  }
  std::ptrdiff_t IndexOf(const T* Item) const {
    auto found = std::find(FItems.begin(), FItems.end(), Item);
    return found == FItems.end() ? -1 : found - FItems.begin();
  }
  void Pack() { std::erase(FItems, nullptr); }
  void Clear() {
    std::vector<T*> items;
    items.swap(FItems);
    for (T* item : items) Free(item);
  }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  void Free(T* Item) {
    if (FOwnsObjects) std::unique_ptr<T> owned(Item);
  }

  std::vector<T*> FItems;
  bool FOwnsObjects;
};

// An owning object list whose every operation runs under its own critical section;
// Acquire / Release hold the section across a longer sequence.
template <class T>
class TqwSynchronizedObjectList {
 public:
  void Acquire() { FLock.Enter(); }
  void Release() { FLock.Leave(); }

  size_t Count() {
    TqwLock hold(FLock);
    return FList.Count();
  }
  T* Items(size_t Index) {
    TqwLock hold(FLock);
    return FList.Items(Index);
  }
  size_t Add(std::unique_ptr<T> Item) {
    TqwLock hold(FLock);
    return FList.Add(std::move(Item));
  }
  void Delete(size_t Index) {
    TqwLock hold(FLock);
    FList.Delete(Index);
  }
  std::ptrdiff_t Remove(T* Item) {
    TqwLock hold(FLock);
    return FList.Remove(Item);
  }
  std::unique_ptr<T> Extract(T* Item) {
    TqwLock hold(FLock);
    return FList.Extract(Item);
  }
  std::ptrdiff_t IndexOf(const T* Item) {
    TqwLock hold(FLock);
    return FList.IndexOf(Item);
  }
  void Clear() {
    TqwLock hold(FLock);
    FList.Clear();
  }
  // The list itself, for use between Acquire and Release.
  TqwObjectList<T>& Locked() { return FList; }

 private:
  TqwCriticalSection FLock;
  TqwObjectList<T> FList{true};
};

}  // namespace brindex
