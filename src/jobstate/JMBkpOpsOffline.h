// The job-manager operations of a scan that runs without a job manager: every
// answer of JMBkpOpsCommon, and no client is ever called.
#pragma once

#include "jobstate/JMBkpOpsCommon.h"

class JMBkpOpsOffline : public JMBkpOpsCommon {
public:
    JMBkpOpsOffline() {}
    ~JMBkpOpsOffline() override {}
};
