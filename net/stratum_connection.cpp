#include "net/stratum_connection.h"

// Until the connection is built there is never one to send on.
bool stratum_send_line(stratum_context*, char*)
{
    return false;
}
