// The certificate policy's notes as the tests expect them, word for word.
#pragma once

namespace veskar::testing {

inline constexpr const char* kRsa2048Note =
    "RSA-2048 is below the 3072-bit ASD ISM forward-guidance target — still accepted (common for current CA-issued "
    "certificates), but consider a stronger key at your next renewal";
inline constexpr const char* kUnknownKeyNote =
    "could not determine this certificate's key algorithm — proceeding, but interoperability is unverified";
inline constexpr const char* kEd25519Note =
    "Ed25519 certificates are not broadly PAdES/Acrobat-interoperable today — recipients using Adobe Acrobat may not "
    "be able to validate this signature";

}  // namespace veskar::testing
