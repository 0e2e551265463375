// Sets over an enumeration: TPxFlags<E> is a bit mask with one bit per enumerator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace Praxo {

// Each enumerator's numeric value is its bit position, so values must lie in 0 to 63; an
// enumeration whose enumerators are themselves masks doesn't fit. Enumerators 0 and 3 together
// give the mask 9. Copies are independent and adding a member twice changes nothing.
template <class E>
class TPxFlags {
  static_assert(std::is_enum_v<E>, "TPxFlags needs an enumeration");

 public:
  using Mask = std::uint64_t;

  constexpr TPxFlags() = default;
  constexpr TPxFlags(E value) : FBits(Bit(value)) {}
  constexpr TPxFlags(std::initializer_list<E> values) {
    for (E v : values) FBits |= Bit(v);
  }
  // Takes the bits as they are: a bit that matches no enumerator stays in the set and counts in
  // Empty and in ==.
  static constexpr TPxFlags FromMask(Mask bits) {
    TPxFlags f;
    f.FBits = bits;
    return f;
  }

  constexpr bool Contains(E value) const { return (FBits & Bit(value)) != 0; }
  constexpr TPxFlags& Include(E value) {
    FBits |= Bit(value);
    return *this;
  }
  constexpr TPxFlags& Exclude(E value) {
    FBits &= ~Bit(value);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr Mask Bits() const { return FBits; }

  friend constexpr TPxFlags operator|(TPxFlags a, TPxFlags b) {
    return FromMask(a.FBits | b.FBits);
  }
  friend constexpr TPxFlags operator&(TPxFlags a, TPxFlags b) {
    return FromMask(a.FBits & b.FBits);
  }
  // Set difference: bits 1011 minus 0110 leave 1001, and members found just in b have no effect.
  friend constexpr TPxFlags operator-(TPxFlags a, TPxFlags b) {
    return FromMask(a.FBits & ~b.FBits);
  }
  constexpr TPxFlags& operator|=(TPxFlags o) {
    FBits |= o.FBits;
    return *this;
  }
  constexpr TPxFlags& operator&=(TPxFlags o) {
    FBits &= o.FBits;
    return *this;
  }
  constexpr TPxFlags& operator-=(TPxFlags o) {
    FBits &= ~o.FBits;
    return *this;
  }
  friend constexpr bool operator==(TPxFlags a, TPxFlags b) { return a.FBits == b.FBits; }

 private:
  // The one is widened to 64 bits before the shift, so positions above 31 work; shifting by 64 or
  // more, or by a negative value, is undefined.
  static constexpr Mask Bit(E value) {
    return Mask{1} << static_cast<std::underlying_type_t<E>>(value);
  }
  Mask FBits = 0;
};

}  // namespace Praxo
