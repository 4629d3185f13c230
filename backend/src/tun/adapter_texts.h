// Texts the adapter layer shows to the user, in the UI language at the moment they are composed.
#pragma once

#include <string>

#include "base/ui_language.h"

namespace corvane::adapter_texts {

inline std::string administrator_rights() {
  return tr(
      "Corvane braucht Administratorrechte. Bitte beim Start im Windows-Dialog auf „Ja“ klicken.",
      "Corvane needs administrator rights. Please click “Yes” in the Windows prompt when it "
      "starts.");
}

inline std::string adapter_not_created() {
  return tr("Die virtuelle Netzwerkkarte konnte nicht erstellt werden",
            "The virtual network adapter couldn’t be created");
}

inline std::string address_not_set() {
  return tr("IP-Adresse konnte nicht gesetzt werden", "The IP address couldn’t be set");
}

}  // namespace corvane::adapter_texts
