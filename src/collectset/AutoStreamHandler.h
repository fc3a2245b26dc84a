// How many data readers (parallel backup streams) a backup of one subclient
// uses: the number configured on the subclient when it is a valid one, else
// 4, or 4 for each backup node when the backup runs on several nodes.
#pragma once

class Subclient;

class AutoStreamHandler {
public:
    AutoStreamHandler() {}

    // With a handler, its rule decides; without one, the rule above.
    static void GetMaxNumberOfStreams(Subclient* subclient, int& streams, bool multiNode, int nodeCount,
                                      unsigned long context, AutoStreamHandler* handler);

    // context is passed through for an override; this rule ignores it.
    virtual void GetMaxNumberOfStreamsInternal(Subclient* subclient, int& streams, bool multiNode, int nodeCount,
                                               unsigned long context);

    static const int s_nDefaultStreamsPerNode = 4;

protected:
    // Not deleted through this class: a caller's handler is its own.
    ~AutoStreamHandler() {}
};
