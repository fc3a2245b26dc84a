// make_shared and make_unique without exceptions: an empty pointer when
// allocation fails.
#pragma once

#include "foundation/FaultInjection.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <new>
#include <utility>

template <typename T, typename... Args>
boost::shared_ptr<T> make_shared_nothrow(Args&&... args)
{
    if (FXFaultInjection::ShouldFailAllocation()) return boost::shared_ptr<T>();
    try {
        return boost::make_shared<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return boost::shared_ptr<T>();
    }
}

// new without exceptions, owned by a unique_ptr: empty when allocation fails.
template <typename T, typename... Args>
std::unique_ptr<T> make_unique_nothrow(Args&&... args)
{
    if (FXFaultInjection::ShouldFailAllocation()) return std::unique_ptr<T>();
    try {
        return std::unique_ptr<T>(new T(std::forward<Args>(args)...));
    } catch (const std::bad_alloc&) {
        return std::unique_ptr<T>();
    }
}
