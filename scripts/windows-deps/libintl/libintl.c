/*
 * Hands each lookup back as the caller's own pointer, so nothing is allocated and a result lives
 * as long as the argument did. The domain-taking plural calls go through ngettext, which picks the
 * form, and textdomain keeps the one piece of state.
 */
#include "libintl.h"

char* gettext(const char* msgid) {
  return (char*)msgid;
}

char* dgettext(const char* domain, const char* msgid) {
  (void)domain;
  return (char*)msgid;
}

char* dcgettext(const char* domain, const char* msgid, int category) {
  (void)domain;
  (void)category;
  return (char*)msgid;
}

char* ngettext(const char* msgid, const char* msgid_plural, unsigned long n) {
  /* Picks by the English rule: n of 1 gives msgid, while 0 and 2 give msgid_plural. */
  return (char*)(n == 1 ? msgid : msgid_plural);
}

char* dngettext(const char* domain, const char* msgid, const char* msgid_plural, unsigned long n) {
  (void)domain;
  return ngettext(msgid, msgid_plural, n);
}

char* dcngettext(const char* domain, const char* msgid, const char* msgid_plural, unsigned long n,
                 int category) {
  (void)domain;
  (void)category;
  return ngettext(msgid, msgid_plural, n);
}

/* No catalogue is ever bound: the current domain is all there is to remember. */
static char current_domain[256] = "messages";

char* textdomain(const char* domain) {
  /* A null or empty name only asks for the current domain and leaves it unchanged. */
  if (domain != 0 && *domain != '\0') {
    unsigned i = 0;
    /* Stops at 255 bytes so the terminator fits; a longer name is cut. */
    for (; domain[i] != '\0' && i + 1 < sizeof current_domain; ++i) current_domain[i] = domain[i];
    current_domain[i] = '\0';
  }
  return current_domain;
}

char* bindtextdomain(const char* domain, const char* dirname) {
  (void)domain;
  return (char*)dirname;
}

char* bind_textdomain_codeset(const char* domain, const char* codeset) {
  (void)domain;
  return (char*)codeset;
}
