/*
 * Each overload compares the status with CONNECTED, then OFFLINE, and makes a new object on every
 * call, so callers share none. The overloads differ only in what the connected object is given:
 * nothing, two client pointers or a registration.
 */
#include "jobstate/JMBkpOpsFactory.h"

#include "jobstate/JMBkpOpsHQ.h"
#include "jobstate/JMBkpOpsOffline.h"

#include <boost/make_shared.hpp>

// boost::make_shared of the concrete class, so the pointer's deleter destroys
// that class: JMBkpOps has no public destructor.
JMBkpOpsPtr JMBkpOpsFactory::allocObj(ConnectionStatus status)
{
    if (status == CONNECTED) return boost::make_shared<JMBkpOpsHQ>();
    if (status == OFFLINE) return boost::make_shared<JMBkpOpsOffline>();
    return JMBkpOpsPtr();
}

JMBkpOpsPtr JMBkpOpsFactory::allocObj(ConnectionStatus status, KXBkpJobClient* backupClient,
                                      KXJobCtrlClient* controlClient)
{
    // The pointers are passed on raw and stay the caller's, so both clients must outlive the
    // returned object.
    if (status == CONNECTED) return boost::make_shared<JMBkpOpsHQ>(backupClient, controlClient);
    if (status == OFFLINE) return boost::make_shared<JMBkpOpsOffline>();
    return JMBkpOpsPtr();
}

JMBkpOpsPtr JMBkpOpsFactory::allocObj(ConnectionStatus status, const CJobManagerRegistrationPtr& registration)
{
    if (status == CONNECTED) return boost::make_shared<JMBkpOpsHQ>(registration);
    if (status == OFFLINE) return boost::make_shared<JMBkpOpsOffline>();
    return JMBkpOpsPtr();
}
