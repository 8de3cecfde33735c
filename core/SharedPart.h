#pragma once

#include <memory>
#include <utility>

namespace ql {

// A part of a value that most values leave at its default and few change: copies share it until
// one of them edits it, so copying the value neither copies nor allocates the part. Read through
// `->` and `*`; change through `edit()`, which first makes the part this value's own.
template <class T>
class SharedPart {
public:
    SharedPart() = default;
    SharedPart(T value) // NOLINT(google-explicit-constructor): assigning a whole part reads naturally
        : part_(std::make_shared<T>(std::move(value)))
    {
    }

    const T& operator*() const { return part_ ? *part_ : defaultValue(); }
    const T* operator->() const { return &**this; }
    operator const T&() const { return **this; } // NOLINT(google-explicit-constructor): reads pass it on as it is

    // The part to change in place; valid until this value is copied or changed otherwise.
    T& edit()
    {
        if (!part_)
            part_ = std::make_shared<T>();
        else if (part_.use_count() > 1)
            part_ = std::make_shared<T>(*part_);
        // Owned by this value alone from here on, so no copy sees the change.
        return *part_;
    }

    friend bool operator==(const SharedPart& a, const SharedPart& b)
    {
        return a.part_ == b.part_ || *a == *b;
    }

private:
    static const T& defaultValue()
    {
        static const T value;
        return value;
    }

    std::shared_ptr<T> part_; // null: the default; changed only through edit() while unshared
};

} // namespace ql
