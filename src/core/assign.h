#pragma once

#include <QObject>

#include <utility>

/// Update the state and request a redraw, one field of `object`: assigns `value` to `field` and
/// emits `changed` when the value differs. Returns whether it differed.
template <typename Object, typename T, typename U>
bool assign(Object &object, T &field, U &&value, void (Object::*changed)())
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    emit(object.*changed)();
    return true;
}
