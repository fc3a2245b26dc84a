// The private part of CMirrorflowReplication: no state of its own.
#pragma once

class CMirrorflowReplicationPrivate {
public:
    CMirrorflowReplicationPrivate() {}
    virtual ~CMirrorflowReplicationPrivate() {}
};
