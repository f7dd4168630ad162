// The TLS path of the WinHTTP transport: linked with the transport library
// and the public host name set to "localhost", so serverPort 0 goes
// to localhost:443 with TLS through the test's nginx front. The test CA is
// put into the Wine prefix's machine root store only (never the system's).
//   tls_check refuse KEY    the front's certificate is not trusted: no connection
//   tls_check trust CA.der  adds the test CA to the prefix's root store
//   tls_check join KEY      upgrade over TLS, join, and the server's welcome
//   tls_check untrust CA.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/transport.h"

namespace orvalen {
// The build setting of the real program, replaced for this test.
extern const char kPublicHostName[] = "localhost";
}  // namespace orvalen

namespace {

constexpr size_t kMaxCertificateBytes = 16384;
constexpr int kAuthUnits = orvalen::kAuthHeaderUnits;

bool ReadCertificate(const char* path, BYTE* out, DWORD* length) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  *length = static_cast<DWORD>(std::fread(out, 1, kMaxCertificateBytes, file));
  std::fclose(file);
  return *length > 0;
}

// The machine root store's registry part, inside the Wine prefix.
HCERTSTORE OpenMachineRoot() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                       L"Root");
}

int ChangeTrust(const char* path, bool trust) {
  static BYTE der[kMaxCertificateBytes];
  DWORD length = 0;
  if (!ReadCertificate(path, der, &length)) return 2;
  HCERTSTORE store = OpenMachineRoot();
  if (store == nullptr) return 2;
  BOOL ok = FALSE;
  if (trust) {
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, length,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else if (PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der, length)) {
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, wanted, nullptr);
    ok = found != nullptr && CertDeleteCertificateFromStore(found);  // frees `found`
    CertFreeCertificateContext(wanted);
  }
  CertCloseStore(store, 0);
  std::printf("%s: %s\n", trust ? "trust" : "untrust", ok ? "done" : "failed");
  return ok ? 0 : 1;
}

// Builds the transport's request line from `key`.
void AuthHeader(const char* key, char16_t* out) {
  const char prefix[] = "Authorization: Bearer ";
  int n = 0;
  for (const char* p = prefix; *p != 0 && n < kAuthUnits - 1; ++p)
    out[n++] = static_cast<char16_t>(*p);
  for (const char* p = key; *p != 0 && n < kAuthUnits - 3; ++p)
    out[n++] = static_cast<char16_t>(*p);
  out[n++] = u'\r';
  out[n++] = u'\n';
  out[n] = 0;
}

int Refuse(const char* key) {
  char16_t auth[kAuthUnits];
  AuthHeader(key, auth);
  int32_t status = -1;
  orvalen::WsConnection* ws = orvalen::WsOpen(0, auth, &status);
  std::printf("untrusted front: %s, status %d\n", ws != nullptr ? "connected" : "refused",
              static_cast<int>(status));
  orvalen::WsClose(ws);
  return ws == nullptr && status == 0 ? 0 : 1;
}

int Join(const char* key) {
  char16_t auth[kAuthUnits];
  AuthHeader(key, auth);
  int32_t status = -1;
  orvalen::WsConnection* ws = orvalen::WsOpen(0, auth, &status);
  std::printf("upgrade over TLS: status %d\n", static_cast<int>(status));
  if (ws == nullptr) return 1;
  const uint8_t join[] = {'N', 'T', 'L', 'S', ' ', 'c', 'h', 'e', 'c', 'k'};
  int result = 1;
  uint8_t buffer[256];
  uint32_t received = 0;
  orvalen::WsPiece piece = orvalen::WsPiece::kOther;
  if (orvalen::WsSendMessage(ws, join, sizeof(join)) == 1 &&
      orvalen::WsReceive(ws, buffer, sizeof(buffer), &received, &piece) == 1 &&
      piece == orvalen::WsPiece::kMessage && received >= 2 && buffer[0] == 'W') {
    std::printf("welcome in slot %d\n", buffer[1]);
    result = 0;
  }
  orvalen::WsShutdown(ws);
  orvalen::WsClose(ws);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "refuse") == 0) return Refuse(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "join") == 0) return Join(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "trust") == 0) return ChangeTrust(argv[2], true);
  if (argc == 3 && std::strcmp(argv[1], "untrust") == 0) return ChangeTrust(argv[2], false);
  std::fprintf(stderr, "usage: tls_check refuse|join KEY | trust|untrust CA.der\n");
  return 2;
}
