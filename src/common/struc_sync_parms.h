// The parameters of one synchronisation run, handed by the session to the
// MobiLink client driver. A value type: assigning or passing it copies it.
#pragma once

#include <cstdint>

#include "platform/nullable.h"

struct struc_sync_parms {
  pb::String a_mluser;     // MobiLink user name
  pb::String a_mlpass;     // MobiLink password
  pb::String a_dbuser;     // user of the local database
  pb::String a_dbpass;     // password of the local database (the driver takes the host's)
  pb::String a_pubname;    // one publication, or several joined by ","
  pb::String a_mlcontent;  // label of the request, shown to the operator
  int32_t a_mltype = 0;    // carried along, never set or read
  pb::String a_dsn;        // ODBC data source of the local database
};
