// Round trip of one SyncServices call on loopback, in one run against one
// central-service stand-in:
//   BM_ProxyCall        the proxy's GetSyncOffset (the client's kept-alive
//                       connection), each call side by side with libcurl
//                       posting the same envelope on a reused handle:
//                       proxy_over_curl is the ratio of their times, curl_us
//                       the post's time
//   BM_NvoWebconEvent   nvo_webcon::ue_getsyncoffset: description fetch, new
//                       proxy and the call, as the module really calls it
//   BM_CurlPostFresh    libcurl easy posting the same envelope, a new handle
//                       per call
//   BM_CurlPostReused   the same on one reused handle (keep-alive)
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "central_service/nvo_webcon.h"
#include "central_stub.h"
#include "host/globals.h"
#include "platform/soap/soap.h"
#include "support/temp_dir.h"

namespace {

// The first stand_in() call starts one server for the whole program, and each benchmark makes that
// call before its loop so that the start-up stays out of the timings. The curl side goes through
// curl_post, which sends the cached envelope() with the list from soap_headers(); the other side
// reaches the same server through the proxy or nvo_webcon. Every benchmark clears the server's
// recorded requests when it ends. A server that does not start or a post that fails aborts the
// program instead of giving a figure.
struct StandIn {
  std::filesystem::path dir;
  std::unique_ptr<central_stub::Server> server;
  StandIn() {
    dir = test_support::fresh_temp_dir("bench-soap-");
    central_stub::Options o;
    o.state_file = (dir / "central.db").string();
    server = std::make_unique<central_stub::Server>(o);
    if (!server->start()) std::abort();
    // 4294967303 is 2^32 + 7, so the answer needs more than 32 bits; cut to 32 it would read 7.
    server->set_offset("3101", 4294967303LL);
    host::gs_commno = "3101";
  }
  ~StandIn() {
    // The server stops before its folder goes, because its state file lives there.
    server->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string url() const { return server->service_url(); }
};

StandIn& stand_in() {
  static StandIn s;
  return s;
}

// Returning the full size * n tells libcurl the data was taken; a smaller count would fail the
// transfer and make curl_post abort.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

const std::string& envelope() {
  // Static because CURLOPT_POSTFIELDS keeps only the pointer: the bytes must outlive the transfer.
  static const std::string e =
      pb::soapwire::request_envelope("http://tempuri.org/", "GetSyncOffset", {{"commno", "3101"}});
  return e;
}

// Sets every option on each call, so fresh and reused handles do the same set-up work. The caller
// keeps ownership of the handle and the headers; sink stays empty, since discard ignores it.
void curl_post(CURL* h, curl_slist* headers, std::string& sink) {
  curl_easy_setopt(h, CURLOPT_URL, stand_in().url().c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, envelope().data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope().size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (curl_easy_perform(h) != CURLE_OK) std::abort();
}

curl_slist* soap_headers() {
  curl_slist* l = nullptr;
  l = curl_slist_append(l, "Content-Type: text/xml; charset=utf-8");
  l = curl_slist_append(l, "SOAPAction: \"http://tempuri.org/GetSyncOffset\"");
  // A header name with no value removes that header, so no post waits for a "100 Continue" reply.
  l = curl_slist_append(l, "Expect:");
  return l;
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ProxyCall(benchmark::State& state) {
  stand_in();
  pb::soapconnection conn;
  std::unique_ptr<pb::syncservicessoap> p;
  if (conn.CreateInstance(p, "SyncServicessoap", stand_in().url() + "?wsdl") != 0) std::abort();
  curl_slist* headers = soap_headers();
  std::string sink;
  CURL* h = curl_easy_init();
  const auto call = [&] { benchmark::DoNotOptimize(p->getsyncoffset("3101")); };
  const auto post = [&] { curl_post(h, headers, sink); };
  // One untimed round on each side opens both connections before measuring starts.
  call();
  post();
  double call_s = 0, post_s = 0;
  // The order flips every iteration, so any advantage of going second is shared by both sides.
  bool post_first = true;
  for (auto _ : state) {
    double t_call, t_post;
    if (post_first) {
      t_post = seconds_of(post);
      t_call = seconds_of(call);
    } else {
      t_call = seconds_of(call);
      t_post = seconds_of(post);
    }
    post_first = !post_first;
    call_s += t_call;
    post_s += t_post;
    // Only the proxy's time is reported, hence UseManualTime; the post's time shows up in the
    // counters alone.
    state.SetIterationTime(t_call);
  }
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  // A ratio of sums, not a mean of ratios: calls of 200 and 100 us against two posts of 100 us
  // give 1.5.
  state.counters["proxy_over_curl"] = post_s > 0 ? call_s / post_s : 0;
  state.counters["curl_us"] = 1e6 * post_s / static_cast<double>(state.iterations());
  stand_in().server->clear_requests();
}
BENCHMARK(BM_ProxyCall)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_NvoWebconEvent(benchmark::State& state) {
  stand_in();
  nvo_webcon w;
  const pb::String ip = "127.0.0.1", port = std::to_string(stand_in().server->port());
  for (auto _ : state) benchmark::DoNotOptimize(w.ue_getsyncoffset(ip, port));
  stand_in().server->clear_requests();
}
BENCHMARK(BM_NvoWebconEvent)->Unit(benchmark::kMicrosecond);

void BM_CurlPostFresh(benchmark::State& state) {
  stand_in();
  curl_slist* headers = soap_headers();
  std::string sink;
  for (auto _ : state) {
    // The connection belongs to the handle, so a new handle makes each iteration pay for
    // connecting too.
    CURL* h = curl_easy_init();
    curl_post(h, headers, sink);
    curl_easy_cleanup(h);
  }
  curl_slist_free_all(headers);
  stand_in().server->clear_requests();
}
BENCHMARK(BM_CurlPostFresh)->Unit(benchmark::kMicrosecond);

void BM_CurlPostReused(benchmark::State& state) {
  stand_in();
  curl_slist* headers = soap_headers();
  std::string sink;
  // There is no warm-up post here, so the first iteration's time includes connecting.
  CURL* h = curl_easy_init();
  for (auto _ : state) curl_post(h, headers, sink);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  stand_in().server->clear_requests();
}
BENCHMARK(BM_CurlPostReused)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
