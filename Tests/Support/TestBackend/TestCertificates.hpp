#pragma once
// A certificate authority and a server certificate for 127.0.0.1 and localhost, made at run time
// so that TLS tests trust an authority of their own and never turn verification off.

#include <string>

namespace scrivet::test {

struct TestCertificates {
    std::string authorityPem;         // what clients trust
    std::string serverCertificatePem; // signed by the authority
    std::string serverKeyPem;
};

// Made once per process (EC P-256 keys, valid from an hour ago for two days).
const TestCertificates& testCertificates();

} // namespace scrivet::test
