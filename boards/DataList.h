// A list of board data that counts what the data file gives it, so no count is typed by hand.
// Values, not pointers: a variant copies its base's lists and changes a few items.
#pragma once

#include <stdint.h>

#include <initializer_list>

// The number of elements of an array, for the builders (std::size is in <iterator>, which a
// freestanding build has not).
template <typename T, uint32_t Count>
constexpr uint32_t CountOf(const T (&)[Count]) {
  return Count;
}

template <typename T, uint32_t Capacity>
struct DataList {
  static constexpr uint32_t Room = Capacity;

  T Items[Capacity]{};
  uint32_t Count = 0;    // the items held
  uint32_t Offered = 0;  // the items the data file gave; the builder of the list refuses more than Room

  constexpr DataList() = default;
  constexpr DataList(std::initializer_list<T> Given) {
    for (const T &Item : Given) {
      Append(Item);
    }
  }

  // Keeps what fits and counts the rest, so that the builder, which knows the board and the table,
  // is the one that stops the build.
  constexpr void Append(const T &Item) {
    if (Count < Capacity) {
      Items[Count++] = Item;
    }
    ++Offered;
  }
  constexpr bool Overflows() const { return Offered > Capacity; }
  constexpr const T *begin() const { return Items; }
  constexpr const T *end() const { return Items + Count; }
};
