// Checked conversion of a stored or received number to a scoped enumeration: a number that
// names no enumerator gives none, so a damaged file or a hostile caller cannot make a state
// that the code never meant.
#pragma once

#include <concepts>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>

namespace tw {

// The enumerator numbered N, for an enumeration whose numbers run without gaps from First to
// Last; none for any other number, also one that the enumeration's own type cannot hold (it is
// compared as it is, never cut to that type first).
template <typename E>
    requires std::is_enum_v<E>
constexpr std::optional<E> EnumFromNumber(std::integral auto N, E First, E Last) {
    using U = std::underlying_type_t<E>;
    if (!std::in_range<U>(N)) return std::nullopt;
    const U V = static_cast<U>(N);
    if (V < static_cast<U>(First) || V > static_cast<U>(Last)) return std::nullopt;
    return static_cast<E>(V);
}

// The one of Named numbered N, for an enumeration with gaps between its numbers; none when N
// names none of them.
template <typename E>
    requires std::is_enum_v<E>
constexpr std::optional<E> EnumFromNumber(std::integral auto N, std::initializer_list<E> Named) {
    for (const E Value : Named)
        if (std::cmp_equal(N, static_cast<std::underlying_type_t<E>>(Value))) return Value;
    return std::nullopt;
}

}  // namespace tw
