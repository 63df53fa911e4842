// A record that reaches up into a Manager's connection: the layer check must refuse it.
#include "KorMonitor/records/CClientRecord.h"
#include "common/ManagerIdentity.h"
#include "KorMonitor/link/CNetAgent.h"
