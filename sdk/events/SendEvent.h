// The event sender that tells the job's user: an event is an error value made
// with FXErrorUtil::ErrorEventMessage and its insertion texts.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

class ISendEventInterface {
public:
    virtual ~ISendEventInterface() {}
    virtual CZuError SendEvent(const CZuError& event, int flags) = 0;

    // The process's sender (by default one that logs the event).
    static boost::shared_ptr<ISendEventInterface> GetInstance();
    // Tests install their own sender; an empty pointer restores the default.
    static void SetInstance(const boost::shared_ptr<ISendEventInterface>& sender);
};
typedef boost::shared_ptr<ISendEventInterface> ISendEventInterfacePtr;
