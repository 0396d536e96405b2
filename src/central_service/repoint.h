// The statements that point the MobiLink definitions of both local databases
// at an assigned synchronisation server (nvo_webcon::ue_refreshdb).
//
// ALTER SYNCHRONIZATION cannot take host variables, so the host and port are
// checked strictly before they are written into the statement texts: a host
// is a host name or a dotted IPv4 address (ASCII letters, digits, full stops
// and hyphens; labels of 1 to 63 characters that neither begin nor end with
// a hyphen), a port is decimal digits only, 1 to 65535. The community number
// goes in as a quoted identifier with every double quotation mark doubled.
#pragma once

#include <string>
#include <vector>

#include "platform/nullable.h"

namespace central_service {

bool valid_sync_host(const pb::String& host);
bool valid_sync_port(const pb::String& port);

// "\"" + text with every '"' doubled + "\"".
std::string quoted_identifier(const std::string& text);

// The thirteen statements of the business database (sqlca) and the seven of
// the resource database (photosqlca), in the order in which they run. The
// host and port must have passed the checks above.
std::vector<std::string> business_repoint_statements(const std::string& host,
                                                     const std::string& port,
                                                     const std::string& commno);
std::vector<std::string> resource_repoint_statements(const std::string& host,
                                                     const std::string& port,
                                                     const std::string& commno);

}  // namespace central_service
