#pragma once

namespace ql {

// Stores a published value and tells whether it changed, so that its owner notifies only then.
template <typename T>
bool assignChanged(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace ql
