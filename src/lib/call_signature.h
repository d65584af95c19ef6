// The parameters of a callable, as binding needs them. One constant per
// callable; its names are interned once per process, on first use.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "lib/interned_name.h"

namespace quorvels::lib {

struct KeywordOnlyParameter {
    InternedName name;
    bool required;
};

// Binding fills one slot per positional parameter, in order, then one per
// keyword-only parameter.
struct CallSignature {
    std::string_view class_name;
    std::string_view callable_name;
    std::span<const InternedName> positional_names;
    std::size_t positional_only_count;  // leading positional parameters that no keyword can name
    std::size_t required_count;         // leading positional parameters that must be given
    std::span<const KeywordOnlyParameter> keyword_only;

    std::size_t slot_count() const noexcept { return positional_names.size() + keyword_only.size(); }
};

// Quorvels.step(player, row, col, dir, grow): all five required, none
// positional-only, no keyword-only parameters.
extern const CallSignature kStepSignature;
inline constexpr std::size_t kStepArity = 5;

}  // namespace quorvels::lib
