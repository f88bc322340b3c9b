#include "dos/host_codepage.h"

namespace dwv {

// Placeholder: bytes pass unchanged until the conversion tables land.
bool HostToCp437(std::string_view host, std::string& out) {
  out.assign(host);
  return true;
}

std::string HostToCp437(std::string_view host) { return std::string(host); }

std::string Cp437ToHost(std::string_view dos) { return std::string(dos); }

}  // namespace dwv
