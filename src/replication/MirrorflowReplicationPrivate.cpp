#include "replication/MirrorflowReplicationPrivate.h"
