// Network set-up for tests against the stand-ins on loopback: a port on
// which nothing listens, and SOAP time-outs short enough for a failing call
// to end quickly.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/soap/soap.h"

namespace test_support {

// A loopback port on which nothing listens: bound once to learn a free
// port, then closed.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// SOAP time-outs for tests (undone by pb::reset_soap_settings()).
inline void use_short_soap_timeouts() {
  pb::SoapSettings s;
  s.connect_timeout_ms = 2000;
  s.total_timeout_ms = 5000;
  s.wsdl_timeout_ms = 2000;
  pb::set_soap_settings(s);
}

}  // namespace test_support
