// The Unix handling of subclient content that leads through symbolic links.
#pragma once

class UnixSymLink {
public:
    // Before a scan: resolves the physical path of every file content path
    // of the subclient and logs each pair. False when the content cannot be
    // read or as soon as one path cannot be resolved; nothing is changed.
    bool preProcessSCContent(int subclientId);
};
