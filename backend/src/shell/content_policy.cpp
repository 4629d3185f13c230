/*
 * Rebuilds a policy text directive by directive: it is split at semicolons, blanks are trimmed,
 * empty pieces fall away, and the rest is joined again with "; ". Hashes are appended to
 * script-src on the way, or go into a new directive at the end.
 */
#include "shell/content_policy.h"

namespace corvane::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_directive(std::string_view directive, std::string_view name) {
  // The name must end the text or be followed by a space, so "script-src-elem 'self'" does not
  // count as script-src.
  return directive.starts_with(name) &&
         (directive.size() == name.size() || directive[name.size()] == ' ');
}

}  // namespace

std::string compose_content_policy(std::string_view csp, const std::vector<std::string>& hashes) {
  std::vector<std::string> directives;
  bool have_script_src = false;
  // A start equal to the size is still valid for substr and yields an empty piece.
  for (std::size_t start = 0; start <= csp.size();) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::string_view d = trim(csp.substr(start, end - start));
    if (!d.empty()) {
      std::string directive(d);
      if (is_directive(d, "script-src")) {
        have_script_src = true;
        for (const auto& h : hashes) directive += " " + h;
      }
      directives.push_back(std::move(directive));
    }
    start = end + 1;
  }
  if (!have_script_src && !hashes.empty()) {
    std::string directive = "script-src 'self'";
    for (const auto& h : hashes) directive += " " + h;
    directives.push_back(std::move(directive));
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

}  // namespace corvane::shell
