// A list of board data that counts what the data file gives it, so no count is typed by hand.
// Values, not pointers: a variant copies its base's lists and changes a few items.
#pragma once

#include <stdint.h>

#include <initializer_list>

// Not constexpr: a data file that gives a list more items than it can hold stops the build here.
void ListHasMoreItemsThanItCanHold();

template <typename T, uint32_t Capacity>
struct DataList {
  T Items[Capacity]{};
  uint32_t Count = 0;

  constexpr DataList() = default;
  constexpr DataList(std::initializer_list<T> Given) {
    for (const T &Item : Given) {
      Append(Item);
    }
  }

  constexpr void Append(const T &Item) {
    if (Count == Capacity) {
      ListHasMoreItemsThanItCanHold();
    }
    Items[Count++] = Item;
  }
  constexpr const T *begin() const { return Items; }
  constexpr const T *end() const { return Items + Count; }
};
