// Picks the job-manager operations for a connection status: attached to the
// job manager (JMBkpOpsHQ), offline (JMBkpOpsOffline), or none (an empty
// pointer) for any other status. Allocation failures propagate as the
// allocator's exception.
#pragma once

#include "jobstate/JMBkpOps.h"

class JMBkpOpsFactory {
public:
    enum ConnectionStatus : int { CONNECTED = 0, OFFLINE = 1 };

    static JMBkpOpsPtr allocObj(ConnectionStatus status);
    // Offline ignores the clients.
    static JMBkpOpsPtr allocObj(ConnectionStatus status, KXBkpJobClient* backupClient, KXJobCtrlClient* controlClient);
    // Offline ignores the registration.
    static JMBkpOpsPtr allocObj(ConnectionStatus status, const CJobManagerRegistrationPtr& registration);
};
