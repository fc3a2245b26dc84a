// The private part of CMirrorflowVolumeProtection: no state of its own.
#pragma once

class CMirrorflowVolumeProtectionPrivate {
public:
    CMirrorflowVolumeProtectionPrivate() {}
    virtual ~CMirrorflowVolumeProtectionPrivate() {}
};
