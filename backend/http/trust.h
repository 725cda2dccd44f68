#pragma once
// What every transfer of the HTTP layer shares: the library's one-time start and the extra
// certificates of VANTREL_EXTRA_CA joined to the system's trust. Internal to the module.
#include <curl/curl.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace vantrel::http {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

void global_init();

// The certificates of the extra trust file; none when the variable is unset. A named file that
// cannot be read or holds no certificate throws vantrel::Error.
std::vector<Certificate> extra_certificates();

// CURLOPT_SSL_CTX_FUNCTION adding the certificates of a std::vector<Certificate>.
CURLcode add_extra_trust(CURL*, void* ssl_ctx, void* data);

}  // namespace vantrel::http
