#include "replication/MirrorflowVolumeProtectionPrivate.h"
