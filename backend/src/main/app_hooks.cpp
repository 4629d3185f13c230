/*
 * Carries a running node's reports into the application's shared state and wakes whoever waits on
 * `changed`.
 */
#include "main/app_hooks.h"

#include <mutex>

#include "main/app.h"
#include "main/saved_networks.h"
#include "main/settings_file.h"

namespace corvane {

void AppHooks::notify_changed() {
  app_->changed.notify_one();
}

void AppHooks::update_saved_network(SavedNetworkUpdate update) {
  {
    // Patching and saving share one lock, so concurrent updates cannot write the file out of
    // order.
    std::lock_guard lock(app_->config_mu);
    if (auto* j = std::get_if<Joined>(&update))
      patch_joined(app_->config, host_id_, std::move(j->network_name), j->ip);
    else
      patch_members(app_->config, host_id_, std::move(std::get<Members>(update).list));
    save_config(app_->data_dir, app_->config);
  }
  // Sent after the lock is released, so a woken reader need not wait for it.
  app_->changed.notify_one();
}

}  // namespace corvane
