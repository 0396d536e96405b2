/*
 * Builds the ALTER SYNCHRONIZATION texts for the two local databases and decides which host and
 * port may stand in them. Each public builder hands its publication list to one shared routine,
 * which joins the pieces as plain text. The builders check nothing themselves: the host and port
 * checks have to pass first, while the community number is quoted as it is written in.
 */
#include "central_service/repoint.h"

namespace central_service {

namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

enum class Direction { UploadOnly, DownloadOnly };

std::string direction_option(Direction d) {
  return d == Direction::UploadOnly ? "uo='ON'" : "ds='ON'";
}

// Leaves the quotation mark before host= open. The caller closes it, either with the mark that
// starts kOptions or with one of its own, so that further text can follow the address.
std::string address(const std::string& host, const std::string& port) {
  return " TYPE 'TCPIP' ADDRESS 'host=" + host + ";port=" + port;
}

// The first character closes the address literal and the last comma expects direction_option to
// follow; neither end can be dropped alone.
const char* kOptions = "' option sv='ver1',sa='OFF',st='ON',";

// The publication's own definition, which names no user.
std::string publication_statement(const std::string& pub, Direction d, const std::string& host,
                                  const std::string& port) {
  return "ALTER SYNCHRONIZATION SUBSCRIPTION TO " + pub + address(host, port) + kOptions +
         direction_option(d);
}

// The community's MobiLink user.
std::string user_statement(const std::string& commno, const std::string& host,
                           const std::string& port) {
  return "ALTER SYNCHRONIZATION USER " + quoted_identifier(commno) + address(host, port) + "'";
}

// The community's subscription to the publication.
std::string user_subscription_statement(const std::string& pub, Direction d,
                                        const std::string& commno, const std::string& host,
                                        const std::string& port) {
  return "ALTER SYNCHRONIZATION SUBSCRIPTION TO " + pub + " FOR " + quoted_identifier(commno) +
         address(host, port) + kOptions + direction_option(d);
}

struct Publication {
  const char* name;
  Direction direction;
};

// One statement per publication, then the user, then one subscription per publication: six
// publications give 6 + 1 + 6 = 13 statements, three give 7. ue_refreshdb runs them in this order
// and looks at the code of the last one.
std::vector<std::string> statements(const std::vector<Publication>& pubs, const std::string& host,
                                    const std::string& port, const std::string& commno) {
  std::vector<std::string> out;
  for (const auto& p : pubs) out.push_back(publication_statement(p.name, p.direction, host, port));
  out.push_back(user_statement(commno, host, port));
  for (const auto& p : pubs)
    out.push_back(user_subscription_statement(p.name, p.direction, commno, host, port));
  return out;
}

}  // namespace

bool valid_sync_host(const pb::String& host) {
  if (host.is_null()) return false;
  const std::string& h = host.str();
  if (h.empty() || h.size() > 253) return false;
  // Length of the label being read; it returns to 0 at each full stop.
  size_t label = 0;
  char prev = '.';
  for (char c : h) {
    if (c == '.') {
      // Refuses an empty label, as in "a..b" or ".a", and one ending in a hyphen, as in "a-.b".
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else if (ascii_alnum(c) || c == '-') {
      if (label == 0 && c == '-') return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
    prev = c;
  }
  // The last label has no full stop after it, so its end is tested here: "host." and "host-" are
  // both refused.
  return label > 0 && prev != '-';
}

bool valid_sync_port(const pb::String& port) {
  if (port.is_null()) return false;
  const std::string& p = port.str();
  // Five digits at most keep v at 99999 or below, so the sum cannot overflow before the range
  // test. Leading zeros pass: "00080" counts as 80.
  if (p.empty() || p.size() > 5) return false;
  long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 65535;
}

// For example, a"b becomes "a""b", so a quotation mark inside the text cannot end the identifier
// early.
std::string quoted_identifier(const std::string& text) {
  std::string q = "\"";
  for (char c : text) {
    q += c;
    if (c == '"') q += '"';
  }
  q += '"';
  return q;
}

std::vector<std::string> business_repoint_statements(const std::string& host,
                                                     const std::string& port,
                                                     const std::string& commno) {
  return statements({{"pub_vorel", Direction::UploadOnly},
                     {"pub_down", Direction::DownloadOnly},
                     {"pub_report_upload", Direction::UploadOnly},
                     {"pub_report_download", Direction::DownloadOnly},
                     {"pub_vorelvote", Direction::UploadOnly},
                     {"pub_ts_mobilink", Direction::DownloadOnly}},
                    host, port, commno);
}

std::vector<std::string> resource_repoint_statements(const std::string& host,
                                                     const std::string& port,
                                                     const std::string& commno) {
  return statements({{"pub_vorelres", Direction::UploadOnly},
                     {"pub_resdown", Direction::DownloadOnly},
                     {"pub_res_mobilink", Direction::DownloadOnly}},
                    host, port, commno);
}

}  // namespace central_service
