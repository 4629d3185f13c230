#include "node/readiness.h"

#include "base/ui_language.h"
#include "node/peer_list.h"
#include "runtime/blocking.h"
#include "runtime/deadline.h"

namespace corvane {

using namespace std::chrono_literals;

namespace {

constexpr auto kOnlineWait = 10s;
constexpr auto kTick = 1s;

}  // namespace

asio::awaitable<void> host_run(std::shared_ptr<Node> node) {
  auto set_ip_job = [tun = node->tun()] { return tun->set_ip(kHostIp); };
  auto set = co_await runtime::run_blocking(node->blocking(), std::move(set_ip_job));
  if (!set) co_return;  // the job did not complete: the status stays
  if (!*set) {
    node->set_status(NodeStatus::rejected, tr("Netzwerkkarte konnte nicht eingerichtet werden",
                                              "The network adapter couldn’t be set up") +
                                               ": " + set->error().to_string());
    co_return;
  }
  node->note_applied_ip(kHostIp);
  node->set_status(NodeStatus::starting,
                   tr("Verbinde mit dem Internet …", "Connecting to the internet …"));

  // Online or not after 10 s makes no difference; the stop cancels the wait, so that a stopped
  // node is not kept alive by it.
  (void)co_await runtime::with_deadline(kOnlineWait, node->endpoint().online());
  node->set_status(NodeStatus::online,
                   tr("Bereit – Freunde können jetzt beitreten", "Ready – friends can join now"));
}

asio::awaitable<void> node_tick(std::shared_ptr<Node> node) {
  for (unsigned n = 0;; ++n) {
    if (!co_await sleep_or_stop(*node, kTick)) co_return;
    if (!node->is_member() && n % 2 == 1) broadcast_peers(*node);
    node->hooks().notify_changed();
  }
}

}  // namespace corvane
