// The root certificates HTTPS requests trust, embedded when the program is
// built (VELMORA_HTTP_ROOTS_FILE names the PEM file).
#include <string_view>

#include "service.h"

#ifndef VELMORA_HTTP_ROOTS_FILE
#error "VELMORA_HTTP_ROOTS_FILE must name the PEM file to embed"
#endif

asm(".pushsection .rodata\n"
    ".global velmora_http_roots_begin\n"
    ".type velmora_http_roots_begin, @object\n"
    "velmora_http_roots_begin:\n"
    ".incbin \"" VELMORA_HTTP_ROOTS_FILE
    "\"\n"
    ".global velmora_http_roots_end\n"
    ".type velmora_http_roots_end, @object\n"
    "velmora_http_roots_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const char velmora_http_roots_begin[];
extern "C" const char velmora_http_roots_end[];

namespace velmora::http {

std::string_view compiled_roots() {
  return std::string_view(velmora_http_roots_begin,
                          static_cast<std::size_t>(velmora_http_roots_end - velmora_http_roots_begin));
}

}  // namespace velmora::http
